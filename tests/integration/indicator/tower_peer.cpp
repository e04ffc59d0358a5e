// A stand-in for the light tower's controller: a Modbus RTU slave (libmodbus; address 1, 9600 baud, 8 data bits,
// even parity, 1 stop bit) on the serial device named by its one argument, with 32 coils, all off at the start.
// It prints "ready" once the device is open, then one line per request it receives and answers:
//   request <the request's bytes as upper-case hexadecimal pairs> coil <address, 4 hex digits> <0|1>
// (the coil's state after the request was carried out), "refused <the libmodbus error text>" for a request libmodbus
// refuses (a wrong CRC among them) and "ignored" for a request to another slave. It runs until it is killed.

#include <modbus.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <serial device>\n", argv[0]);
    return 2;
  }
  modbus_t* context = modbus_new_rtu(argv[1], 9600, 'E', 8, 1);
  if (context == nullptr || modbus_set_slave(context, 1) == -1) {
    std::fprintf(stderr, "cannot set up the slave: %s\n", modbus_strerror(errno));
    return 1;
  }
  modbus_mapping_t* coils = modbus_mapping_new(32, 0, 0, 0);
  if (coils == nullptr || modbus_connect(context) == -1) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], modbus_strerror(errno));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
  for (;;) {
    const int length = modbus_receive(context, request);
    if (length == 0) {
      std::printf("ignored\n");
    } else if (length < 0) {
      std::printf("refused %s\n", modbus_strerror(errno));
      modbus_flush(context);
    } else {
      modbus_reply(context, request, length, coils);
      std::printf("request");
      for (int i = 0; i < length; ++i) std::printf(" %02X", request[i]);
      const int offset = modbus_get_header_length(context);
      const int address = (request[offset + 1] << 8) | request[offset + 2];
      const int state = address < coils->nb_bits ? coils->tab_bits[address] : -1;
      std::printf(" coil %04X %d\n", address, state);
    }
    std::fflush(stdout);
  }
}
