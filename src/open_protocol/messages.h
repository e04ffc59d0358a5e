#pragma once

// The Open Protocol message catalogue: which requests a client may send (MID, accepted revisions, payload shape) and
// the eleven messages the server sends, each written field by field from its table in messages.cpp.

#include <cstdint>
#include <expected>
#include <string>

#include "open_protocol/errors.h"
#include "open_protocol/frame.h"
#include "open_protocol/message_types.h"

namespace kestrane::open_protocol {

// The request of a decoded frame: the MID looked up in the request table (UnsupportedMid), the frame's revision among
// the kind's accepted ones (UnsupportedRevision), then the payload: three digits naming a parameter set for MIDs 0018
// and 0020 (parse_open_protocol_pset_payload), empty for every other (InvalidPayload). LastResultSubscribe carries the
// frame's revision, the others revision 1.
std::expected<OpenProtocolRequest, OpenProtocolMessageError> decode_open_protocol_request(
    const OpenProtocolFrame& frame);

// The parameter-set id of a 0018 or 0020 payload: exactly three characters (else InvalidPayload for the frame's MID),
// all digits (else InvalidNumericField), 1 to 999 (else FieldOutOfRange), both naming "pset_id".
std::expected<std::uint16_t, OpenProtocolMessageError> parse_open_protocol_pset_payload(const OpenProtocolFrame& frame);

// The MID a request kind is sent with.
std::uint16_t open_protocol_request_mid(OpenProtocolRequestKind kind);

// The complete frame of `message` (NUL included): its payload from the message's field table, its header with the
// message's MID and revision and every optional header field blank. A field that cannot be written fails the whole
// message with that field's error, and no bytes are produced.
std::expected<std::string, OpenProtocolMessageError> encode_open_protocol_message(const OpenProtocolMessage& message);

// The same frame written into `frame`, whose contents it replaces; a buffer kept from one message to the next serves
// every later one without an allocation once it has held the largest. On a failure `frame` is left empty.
std::expected<void, OpenProtocolMessageError> encode_open_protocol_message(const OpenProtocolMessage& message,
                                                                           std::string& frame);

// The tightening error status of a result's detail flags: torque low → bit 14, torque high → bit 2, angle low →
// bit 1, angle high → bit 3, rehit → bit 17, sensor fault → bit 23, data invalid → bit 18; flag bit 7 is ignored.
std::uint32_t map_tightening_error_status(std::uint8_t detail_flags);

// The batch status of a result: 2 without a batch (size 0), 0 for a result that is not OK, 3 while the counter is
// below the size, 1 once it is not.
std::uint8_t open_protocol_batch_status(const TighteningResult& result);

}  // namespace kestrane::open_protocol
