/*
 * Cuts a received byte stream into frames, decodes their fixed-position headers, and writes
 * headers and payload fields in the other direction. Incoming bytes collect in the reader's buffer
 * until a whole frame and its NUL terminator are there; each frame then goes through the decoder,
 * which relies on the small field parsers. Outgoing payloads grow by appending fields to a string,
 * and the header is filled in last, once the total length is known. Failures come back as error
 * values, and the payload field writers check a value before they append anything. The reader's
 * buffer is the only state kept between calls.
 */
#include "open_protocol/frame.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrane::open_protocol {
namespace {

using enum OpenProtocolErrorKind;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
// The cast matters where char is signed: a byte such as 0xE9 would otherwise be negative and pass
// the comparison.
bool is_ascii(char c) {
  return static_cast<unsigned char>(c) < 0x80;
}
// An empty run counts as blank, so the parsers that test this first treat an empty field like one
// filled with spaces.
bool all_blank(std::string_view characters) {
  return characters.find_first_not_of(' ') == std::string_view::npos;
}
// True for an empty run as well, so a caller that needs at least one digit has to test for that
// itself.
bool all_digits(std::string_view characters) {
  for (const char c : characters) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// The value of a run of digits, stopping once it is above `limit` (which it then returns as limit + 1).
std::uint64_t digits_value(std::string_view digits, std::uint64_t limit) {
  // Expects digits only. Stopping at the limit also keeps a long run from overflowing: with limit
  // 65535, "70000" passes 7, 70, 700 and 7000, then returns 65536 at the last digit.
  std::uint64_t value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > limit) return limit + 1;
  }
  return value;
}

// 10^width, the first value that no longer fits a field of `width` digits; any 64-bit value fits 20 digits.
constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};
// The division test stops before the multiplication could overflow. Width 19 still gives 10^19,
// while width 20 gives kNoLimit.
constexpr std::uint64_t first_unfitting(std::size_t width) {
  std::uint64_t power = 1;
  for (std::size_t i = 0; i < width; ++i) {
    if (power > kNoLimit / 10) return kNoLimit;
    power *= 10;
  }
  return power;
}
// Width 20 and above is answered separately, because first_unfitting returns the largest 64-bit
// value there and the comparison would refuse that value. With width 3, 999 fits and 1000 does
// not.
bool fits(std::uint64_t value, std::size_t width) {
  return width >= 20 || value < first_unfitting(width);
}

// Writes `value` in decimal with leading zeros into the `width` characters at `at`; the value fits.
void put_digits(char* at, std::uint64_t value, std::size_t width) {
  // Fills from the right, taking the lowest digit first: 61 in width 4 becomes "0061". Higher
  // digits that find no room would be dropped silently, which is why callers check the value
  // beforehand.
  for (std::size_t i = width; i > 0; --i) {
    at[i - 1] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

void append_digits(std::string& out, std::uint64_t value, std::size_t width) {
  const std::size_t at = out.size();
  out.resize(at + width);
  put_digits(out.data() + at, value, width);
}

// A parameter number takes exactly two characters, so only its last two digits are written: 5
// gives "05", 123 gives "23".
void append_parameter(std::string& out, std::uint8_t parameter) {
  append_digits(out, parameter % 100, 2);
}

std::unexpected<OpenProtocolMessageError> field_error(OpenProtocolErrorKind kind, std::string_view name) {
  return std::unexpected(OpenProtocolMessageError::field_error(kind, name));
}

// An absent value is written as blanks. A present zero is refused even though it would fit, since
// the count fields read a zero back as absent. In width 1, 9 is accepted and 10 is out of range.
std::expected<void, OpenProtocolCodecError> put_header_field(char* at, std::optional<std::uint64_t> value,
                                                             std::size_t width, std::string_view name) {
  if (!value) {
    std::fill(at, at + width, ' ');
    return {};
  }
  if (*value == 0 || !fits(*value, width))
    return std::unexpected(open_protocol_header_error(HeaderFieldOutOfRange, name));
  put_digits(at, *value, width);
  return {};
}

std::optional<std::uint64_t> widen(std::optional<std::uint8_t> value) {
  if (!value) return std::nullopt;
  return *value;
}

// A real value as the whole number a field of `width` digits carries: `value` × `scale` rounded half away from
// zero. Negative, not a number, infinite, or too wide is out of range.
std::optional<std::uint64_t> scaled_whole(double value, double scale, std::size_t width) {
  // The negated comparison lets zero through, including negative zero.
  if (!std::isfinite(value) || !(value >= 0.0)) return std::nullopt;
  const double whole = std::round(value * scale);
  // The width is tested after rounding, because rounding can add a digit: 9999.996 × 100 rounds to
  // 1000000, too wide for six digits. The test must also precede the cast, which is undefined for
  // a double beyond the integer's range; a product that overflowed to infinity is caught here too.
  if (whole >= static_cast<double>(first_unfitting(width))) return std::nullopt;
  return static_cast<std::uint64_t>(whole);
}

// Checks the shape YYYY-MM-DD:HH:MM:SS, with a colon between date and time. Only separators and
// digits are tested, so a month of 99 passes.
bool is_timestamp(std::string_view text) {
  if (text.size() != 19) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char expected = i == 4 || i == 7 ? '-' : i == 10 || i == 13 || i == 16 ? ':' : '\0';
    if (expected != '\0' ? text[i] != expected : !is_digit(text[i])) return false;
  }
  return true;
}

}  // namespace

OpenProtocolFrameReader::OpenProtocolFrameReader() {
  buffer_.reserve(kInitialCapacity);
}

std::expected<void, OpenProtocolCodecError> OpenProtocolFrameReader::append(std::string_view bytes) {
  // Written as a subtraction so that a huge input cannot wrap the sum; it cannot go below zero
  // because this check keeps the buffer within kMaxBuffered. Input that does not fit is refused
  // whole and leaves the buffer as it was.
  if (bytes.size() > kMaxBuffered - buffer_.size())
    return std::unexpected(open_protocol_codec_error(ReceiveBufferLimit));
  buffer_.append(bytes);
  return {};
}

// Moves `at` across the buffer one frame at a time and erases the consumed part once at the end.
// An incomplete frame stays for a later call, after more bytes were appended. On an error, frames
// already decoded in this call are not returned, and the offending bytes stay at the front, so
// calling again reports the same error.
std::expected<std::vector<OpenProtocolFrame>, OpenProtocolCodecError> OpenProtocolFrameReader::take_frames() {
  std::vector<OpenProtocolFrame> frames;
  std::size_t at = 0;
  // Drops the frames cut so far from the buffer, keeping whatever follows them.
  const auto fail = [&](const OpenProtocolCodecError& error) {
    buffer_.erase(0, at);
    return std::unexpected(error);
  };
  // This view stays valid only while buffer_ is unchanged, so nothing may be erased or appended
  // inside the loop; `fail` erases, but its callers return at once.
  const std::string_view buffered = buffer_;
  // The first four characters are the length, without which the frame's end is unknown.
  while (buffered.size() - at >= 4) {
    auto length = parse_open_protocol_number(buffered.substr(at, 4), "length");
    if (!length) return fail(length.error());
    const std::size_t declared = *length;
    // Tested before waiting for the rest, so that a bad length is reported at once instead of
    // holding the stream up for bytes that may not come.
    if (declared < kOpenProtocolHeaderLength || declared > kMaxClientFrameLength)
      return fail(open_protocol_invalid_length(declared));
    // The declared length leaves out the terminator, so a frame of length 57 needs 58 buffered
    // bytes. This also keeps the terminator access below within the buffer.
    if (buffered.size() - at < declared + 1) break;
    if (buffered[at + declared] != '\0') return fail(open_protocol_codec_error(MissingTerminator));
    auto frame = decode_open_protocol_frame(buffered.substr(at, declared));
    if (!frame) return fail(frame.error());
    frames.push_back(std::move(*frame));
    at += declared + 1;
  }
  buffer_.erase(0, at);
  return frames;
}

// Expects one frame without its NUL terminator. The checks run from left to right and the first
// failure is the one reported, so their order decides which error a frame with several faults
// gives.
std::expected<OpenProtocolFrame, OpenProtocolCodecError> decode_open_protocol_frame(std::string_view text) {
  // substr shortens the range when the text is shorter than a header, so short input still reaches
  // the length checks below.
  const std::string_view header = text.substr(0, kOpenProtocolHeaderLength);
  for (const char c : header) {
    if (!is_ascii(c)) return std::unexpected(open_protocol_codec_error(NonAsciiFrame));
  }
  if (text.size() < 4) return std::unexpected(open_protocol_header_error(InvalidNumericHeaderField, "length"));
  auto length = parse_open_protocol_number(text.substr(0, 4), "length");
  if (!length) return std::unexpected(length.error());
  if (*length < kOpenProtocolHeaderLength || *length > kOpenProtocolMaxFrameLength)
    return std::unexpected(open_protocol_invalid_length(*length));
  // From here on the text is known to be at least a header long, which the fixed positions read
  // below depend on.
  if (*length != text.size()) return std::unexpected(open_protocol_length_mismatch(*length, text.size()));

  OpenProtocolFrame frame;
  frame.header.length = *length;
  auto mid = parse_open_protocol_number(text.substr(4, 4), "mid");
  if (!mid) return std::unexpected(mid.error());
  frame.header.mid = *mid;
  auto revision = parse_open_protocol_revision(text.substr(8, 3));
  if (!revision) return std::unexpected(revision.error());
  // A blank or zero revision field means revision 1.
  frame.header.revision = revision->value_or(1);
  switch (text[11]) {
    case ' ':
    case '0':
      frame.header.no_ack = false;
      break;
    case '1':
      frame.header.no_ack = true;
      break;
    default:
      return std::unexpected(open_protocol_header_error(InvalidHeaderFlag, "no_ack"));
  }
  // A blank station or spindle becomes 1, while "00" is kept as 0.
  auto station = parse_open_protocol_station_field(text.substr(12, 2), "station_id");
  if (!station) return std::unexpected(station.error());
  frame.header.station_id = *station;
  auto spindle = parse_open_protocol_station_field(text.substr(14, 2), "spindle_id");
  if (!spindle) return std::unexpected(spindle.error());
  frame.header.spindle_id = *spindle;
  // For the sequence number and the two message counts, blank and zero both mean absent.
  auto sequence = parse_open_protocol_optional_count(text.substr(16, 2), "sequence_number");
  if (!sequence) return std::unexpected(sequence.error());
  frame.header.sequence_number = *sequence;
  auto count = parse_open_protocol_optional_count(text.substr(18, 1), "number_of_messages");
  if (!count) return std::unexpected(count.error());
  frame.header.number_of_messages = *count;
  auto number = parse_open_protocol_optional_count(text.substr(19, 1), "message_number");
  if (!number) return std::unexpected(number.error());
  frame.header.message_number = *number;

  const std::string_view payload = text.substr(kOpenProtocolHeaderLength);
  if (auto checked = check_open_protocol_payload(payload); !checked) return std::unexpected(checked.error());
  frame.payload.assign(payload);
  return frame;
}

// Expects `frame` to hold room for the header followed by the finished payload, and fills the
// header in place, so the payload is not copied. The length written comes from the string's size;
// header.length is not read. On failure the string is emptied, so no half-written frame remains.
std::expected<void, OpenProtocolCodecError> finish_open_protocol_frame(const OpenProtocolHeader& header,
                                                                       std::string& frame) {
  const auto fail = [&](const OpenProtocolCodecError& error) {
    frame.clear();
    return std::unexpected(error);
  };
  if (frame.size() < kOpenProtocolHeaderLength) return fail(open_protocol_invalid_length(frame.size()));
  const std::string_view payload = std::string_view(frame).substr(kOpenProtocolHeaderLength);
  if (auto checked = check_open_protocol_payload(payload); !checked) return fail(checked.error());
  if (payload.size() > kOpenProtocolMaxPayloadLength)
    return fail(open_protocol_invalid_length(payload.size() + kOpenProtocolHeaderLength));
  // The MID and the revision always take their full width (a zero MID is written 0000).
  if (!fits(header.mid, 4)) return fail(open_protocol_header_error(HeaderFieldOutOfRange, "mid"));
  if (!fits(header.revision, 3)) return fail(open_protocol_header_error(HeaderFieldOutOfRange, "revision"));

  char* at = frame.data();
  // Written before the terminator is added, so the length does not count it. put_digits does not
  // check its value, so the payload limit tested above has to keep the total within four digits.
  put_digits(at, frame.size(), 4);
  put_digits(at + 4, header.mid, 4);
  put_digits(at + 8, header.revision, 3);
  // The cleared flag is written as a blank, which the decoder reads the same way as '0'.
  at[11] = header.no_ack ? '1' : ' ';
  struct Optional {
    std::size_t at;
    std::size_t width;
    std::optional<std::uint8_t> value;
    std::string_view name;
  };
  // Position and width of each optional field; they must match the positions that
  // decode_open_protocol_frame reads.
  const std::array<Optional, 5> fields{{
      {12, 2, header.station_id, "station_id"},
      {14, 2, header.spindle_id, "spindle_id"},
      {16, 2, header.sequence_number, "sequence_number"},
      {18, 1, header.number_of_messages, "number_of_messages"},
      {19, 1, header.message_number, "message_number"},
  }};
  for (const Optional& field : fields) {
    if (auto put = put_header_field(at + field.at, widen(field.value), field.width, field.name); !put)
      return fail(put.error());
  }
  // Comes last because growing the string may move its characters and leave `at` dangling.
  frame.push_back('\0');
  return {};
}

std::expected<std::string, OpenProtocolCodecError> encode_open_protocol_frame(const OpenProtocolHeader& header,
                                                                              std::string_view payload) {
  std::string frame;
  // The extra character is for the terminator that finish_open_protocol_frame appends.
  frame.reserve(kOpenProtocolHeaderLength + payload.size() + 1);
  frame.assign(kOpenProtocolHeaderLength, ' ');
  frame.append(payload);
  if (auto finished = finish_open_protocol_frame(header, frame); !finished) return std::unexpected(finished.error());
  return frame;
}

// Accepts any number of digits, including leading zeros, but no blanks or signs: "0061" gives 61,
// " 61" is not numeric, and "65536" is out of range.
std::expected<std::uint16_t, OpenProtocolCodecError> parse_open_protocol_number(std::string_view characters,
                                                                                std::string_view name) {
  if (characters.empty() || !all_digits(characters))
    return std::unexpected(open_protocol_header_error(InvalidNumericHeaderField, name));
  const std::uint64_t value = digits_value(characters, 65535);
  if (value > 65535) return std::unexpected(open_protocol_header_error(HeaderFieldOutOfRange, name));
  return static_cast<std::uint16_t>(value);
}

// Returns no value for both blanks and "000", leaving the caller to choose the default; the
// decoder uses 1.
std::expected<std::optional<std::uint16_t>, OpenProtocolCodecError> parse_open_protocol_revision(
    std::string_view characters) {
  if (all_blank(characters)) return std::nullopt;
  auto value = parse_open_protocol_number(characters, "revision");
  if (!value) return std::unexpected(value.error());
  if (*value == 0) return std::nullopt;
  return *value;
}

// Unlike the optional counts, this always yields a number: blanks give 1, "00" gives 0 and "07"
// gives 7.
std::expected<std::uint8_t, OpenProtocolCodecError> parse_open_protocol_station_field(std::string_view characters,
                                                                                      std::string_view name) {
  if (all_blank(characters)) return std::uint8_t{1};
  if (characters.empty() || !all_digits(characters))
    return std::unexpected(open_protocol_header_error(InvalidNumericHeaderField, name));
  const std::uint64_t value = digits_value(characters, 255);
  if (value > 255) return std::unexpected(open_protocol_header_error(HeaderFieldOutOfRange, name));
  return static_cast<std::uint8_t>(value);
}

// Blanks and zero give no value, "07" gives 7, and a mix such as " 7" is refused as not numeric.
std::expected<std::optional<std::uint8_t>, OpenProtocolCodecError> parse_open_protocol_optional_count(
    std::string_view characters, std::string_view name) {
  if (all_blank(characters)) return std::nullopt;
  if (!all_digits(characters)) return std::unexpected(open_protocol_header_error(InvalidNumericHeaderField, name));
  const std::uint64_t value = digits_value(characters, 255);
  if (value > 255) return std::unexpected(open_protocol_header_error(HeaderFieldOutOfRange, name));
  if (value == 0) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

std::expected<void, OpenProtocolCodecError> check_open_protocol_payload(std::string_view payload) {
  // A NUL anywhere is reported before a non-ASCII byte, whichever comes first.
  if (payload.find('\0') != std::string_view::npos) return std::unexpected(open_protocol_codec_error(EmbeddedNul));
  for (const char c : payload) {
    if (!is_ascii(c)) return std::unexpected(open_protocol_codec_error(NonAsciiFrame));
  }
  return {};
}

std::expected<std::string, OpenProtocolCodecError> encode_open_protocol_header_field(std::optional<std::uint64_t> value,
                                                                                     std::size_t width,
                                                                                     std::string_view name) {
  std::string text(width, ' ');
  if (auto put = put_header_field(text.data(), value, width, name); !put) return std::unexpected(put.error());
  return text;
}

// Writes the two-digit parameter number followed by the value with leading zeros: parameter 5,
// value 42 and width 4 append "050042". The range is checked first, so a refused value leaves the
// payload unchanged.
std::expected<void, OpenProtocolMessageError> encode_open_protocol_number_field(std::string& payload,
                                                                                std::uint8_t parameter,
                                                                                std::uint64_t value, std::size_t width,
                                                                                std::string_view name) {
  if (!fits(value, width)) return field_error(FieldOutOfRange, name);
  append_parameter(payload, parameter);
  append_digits(payload, value, width);
  return {};
}

// Carries hundredths in six digits: parameter 15 with 12.34 appends "15001234". The largest value
// that can be written is 9999.99.
std::expected<void, OpenProtocolMessageError> encode_open_protocol_torque_field(std::string& payload,
                                                                                std::uint8_t parameter, double value,
                                                                                std::string_view name) {
  const auto whole = scaled_whole(value, 100.0, 6);
  if (!whole) return field_error(FieldOutOfRange, name);
  append_parameter(payload, parameter);
  append_digits(payload, *whole, 6);
  return {};
}

std::expected<void, OpenProtocolMessageError> encode_open_protocol_angle_field(std::string& payload,
                                                                               std::uint8_t parameter,
                                                                               std::optional<double> value,
                                                                               std::string_view name) {
  // A missing angle is written as 00000, the same as a measured zero. A present one is rounded to
  // whole units and must fit five digits.
  const auto whole = value ? scaled_whole(*value, 1.0, 5) : std::optional<std::uint64_t>(0);
  if (!whole) return field_error(FieldOutOfRange, name);
  append_parameter(payload, parameter);
  append_digits(payload, *whole, 5);
  return {};
}

std::expected<void, OpenProtocolMessageError> encode_open_protocol_text_field(std::string& payload,
                                                                              std::uint8_t parameter,
                                                                              std::string_view text, std::size_t width,
                                                                              std::string_view name) {
  // Runs before the length test, so a text that is both too long and not ASCII is reported as
  // NonAsciiField.
  for (const char c : text) {
    if (!is_ascii(c)) return field_error(NonAsciiField, name);
  }
  // NUL passes the ASCII test, so it needs its own check; inside a payload it would make
  // check_open_protocol_payload refuse the whole frame. A text that is too long is refused, not
  // cut.
  if (text.size() > width || text.find('\0') != std::string_view::npos) return field_error(FieldOutOfRange, name);
  append_parameter(payload, parameter);
  payload.append(text);
  // Pads on the right, so "AB" in width 5 takes up five characters, the last three blank.
  payload.append(width - text.size(), ' ');
  return {};
}

std::expected<void, OpenProtocolMessageError> encode_open_protocol_timestamp_field(std::string& payload,
                                                                                   std::uint8_t parameter,
                                                                                   std::string_view text) {
  if (!is_timestamp(text)) return field_error(InvalidNumericField, "timestamp");
  append_parameter(payload, parameter);
  payload.append(text);
  return {};
}

// Has no fixed width: 7 is written as one digit, 42 as two and 200 as three. Since the width
// follows from the value, this cannot fail.
void encode_open_protocol_status_field(std::string& payload, std::uint8_t parameter, std::uint8_t value) {
  append_parameter(payload, parameter);
  const std::size_t width = value >= 100 ? 3 : value >= 10 ? 2 : 1;
  append_digits(payload, value, width);
}

// The same digits and range rule as encode_open_protocol_number_field, but without a parameter
// number in front.
std::expected<void, OpenProtocolMessageError> format_open_protocol_fixed_number(std::string& out, std::uint64_t value,
                                                                                std::size_t width,
                                                                                std::string_view name) {
  if (!fits(value, width)) return field_error(FieldOutOfRange, name);
  append_digits(out, value, width);
  return {};
}

// Ids run from 1 to 999 in three digits, so 7 becomes "007"; zero is refused here although the
// plain number fields accept it.
std::expected<void, OpenProtocolMessageError> encode_open_protocol_pset_id(std::string& out, std::uint64_t id) {
  if (id == 0 || id > 999) return field_error(FieldOutOfRange, "pset_id");
  append_digits(out, id, 3);
  return {};
}

std::expected<void, OpenProtocolMessageError> append_open_protocol_timestamp(std::string& out, std::string_view text) {
  if (!is_timestamp(text)) return field_error(InvalidNumericField, "timestamp");
  out.append(text);
  return {};
}

// Takes milliseconds since 1970-01-01, applies no time zone and drops the fraction of a second.
// The result has the shape that is_timestamp accepts. For example, 951782400000 is day 11016 and
// gives "2000-02-29:00:00:00".
std::string format_open_protocol_timestamp(std::uint64_t milliseconds) {
  constexpr std::uint64_t kMillisecondsPerDay = 86'400'000;
  const std::uint64_t days = milliseconds / kMillisecondsPerDay;
  const std::uint64_t second_of_day = (milliseconds / 1000) % 86'400;
  // Days since 1970-01-01 to the proleptic Gregorian date, counted in 400-year eras from 0000-03-01, so that the
  // leap day is the last day of its year.
  const std::uint64_t z = days + 719'468;
  const std::uint64_t era = z / 146'097;
  const std::uint64_t day_of_era = z - era * 146'097;
  // Removes the leap days passed so far, so that dividing by 365 gives the year. For 2000-02-29, z
  // is 730484, era 4 and day_of_era 146096; (146096 - 100 + 4 - 1) / 365 gives year 399. Without
  // the last term the era's final day would land in year 400.
  const std::uint64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Counted from March, each five months span 153 days, which lets one formula replace a month
  // table. Day 365 gives month 11, and the next line gives day 365 - 337 + 1 = 29.
  const std::uint64_t month_from_march = (5 * day_of_year + 2) / 153;
  const std::uint64_t day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
  const std::uint64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  // January and February end a year that began in March, so they belong to the next calendar year:
  // 399 + 1600 + 1 = 2000.
  const std::uint64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  // Must come before the digits are written: the year has four places, and put_digits would drop a
  // fifth digit.
  if (year >= 10'000) return "9999-12-31:23:59:59";

  std::string text = "0000-00-00:00:00:00";
  // Overwrites only the digits of the template, leaving its separators in place.
  put_digits(text.data(), year, 4);
  put_digits(text.data() + 5, month, 2);
  put_digits(text.data() + 8, day, 2);
  put_digits(text.data() + 11, second_of_day / 3600, 2);
  put_digits(text.data() + 14, second_of_day % 3600 / 60, 2);
  put_digits(text.data() + 17, second_of_day % 60, 2);
  return text;
}

}  // namespace kestrane::open_protocol
