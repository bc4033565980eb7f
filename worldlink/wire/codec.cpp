/*
 * Packs outbound messages into a connection's send buffer and unpacks inbound fields from the
 * current frame, all high byte first. msg_pack writes a placeholder length and a type at
 * FIELD_BEGIN, appends fields, and at FIELD_END fills in the length, applies the ciphers and
 * flushes. msg_unpack reads fields in order, and its FIELD_END closes the frame and checks that
 * every byte was used. Any failure is kept as the connection's reason, so later puts and reads do
 * nothing.
 */
#include "worldlink/wire/wire.h"

#include <cstring>

namespace worldlink {

namespace {

// A length travels in one byte, so strings and data hold at most 255 bytes and string outputs need
// 256 bytes to fit the terminator.
constexpr int MAX_STRING = 255;

void put_word(Connection* connection, uint32_t value) {
    connection_put_byte(connection, static_cast<uint8_t>(value >> 8));
    connection_put_byte(connection, static_cast<uint8_t>(value));
}

void put_long(Connection* connection, uint32_t value) {
    put_word(connection, value >> 16);
    put_word(connection, value);
}

void put_bytes(Connection* connection, const void* bytes, int count) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    for (int k = 0; k < count; ++k) connection_put_byte(connection, b[k]);
}

// A null text goes out as an empty string; the strnlen bound of 256 finds overlong text without
// scanning all of it.
void put_string(Connection* connection, const char* text) {
    if (!text) text = "";
    const size_t length = strnlen(text, MAX_STRING + 1);
    // An overlong string writes nothing, and the recorded reason stops the rest of the message, so
    // finish_message then neither fills in the length nor flushes.
    if (length > MAX_STRING) {
        connection_record(connection, WIRE_STRING_TOO_LONG);
        return;
    }
    connection_put_byte(connection, static_cast<uint8_t>(length));
    put_bytes(connection, text, static_cast<int>(length));
}

void put_data(Connection* connection, int length, const void* bytes) {
    if (length < 0 || length > MAX_STRING) {
        connection_record(connection, WIRE_STRING_TOO_LONG);
        return;
    }
    // A null pointer is only an error when bytes are due; zero length with null sends a single
    // zero byte.
    if (!bytes && length > 0) {
        connection_record(connection, WIRE_NULL_POINTER);
        return;
    }
    connection_put_byte(connection, static_cast<uint8_t>(length));
    put_bytes(connection, bytes, length);
}

// Completes the message begun at message_start: seal, length, stream
// cipher, then hand everything pending to the transport.
int finish_message(Connection* connection, bool sealed) {
    if (connection->reason != 0) return connection->reason;
    // Take a type and one word: begin puts 2 length bytes and the type, then the word adds 2, so
    // send_fill minus message_start is 5 and length is 3, which counts the type and the fields.
    const int length = connection->send_fill - connection->message_start - 2;
    uint8_t* frame = connection->send_buffer + connection->message_start;
    if (length >= 1) {
        if (sealed && !connection->send_cipher) {
            Rc4State* seal = rc4_create(LINK_KEY, sizeof LINK_KEY);
            if (!seal) {
                // Sending the login in clear is never an option.
                connection_record(connection, WIRE_OUT_OF_MEMORY);
                return connection->reason;
            }
            // The seal starts at frame plus 3, after the length bytes and the type, so it covers
            // only the fields (length minus 1 bytes); it is used only while no send cipher runs.
            rc4_apply(seal, frame + 3, length - 1);
            rc4_destroy(seal);
        }
        frame[0] = static_cast<uint8_t>(length >> 8);
        frame[1] = static_cast<uint8_t>(length);
        // The stream cipher runs over the whole frame, length bytes included, which is length plus
        // 2 bytes.
        if (connection->send_cipher) rc4_apply(connection->send_cipher, frame, length + 2);
    }
    if (connection->counts) ++connection->counts->messages_sent;
    // Held output still goes out once half the buffer is full.
    if (!connection->hold_output || connection->send_fill >= CONNECTION_BUFFER / 2) connection_flush(connection);
    return connection->reason;
}

uint32_t read_word(Connection* connection) {
    // The high byte is read into its own variable because the operands of | may be evaluated in
    // either order, and the bytes must be taken high first.
    const uint32_t high = connection_read_byte(connection);
    return high << 8 | connection_read_byte(connection);
}

void read_bytes(Connection* connection, uint8_t* out, int count) {
    for (int k = 0; k < count; ++k) out[k] = connection_read_byte(connection);
}

// A failed read leaves zeros in the item's output, never a half-read value.
void clear_output(const UnpackItem& item) {
    switch (item.code) {
    case FIELD_BYTE:
        if (item.out) *static_cast<uint8_t*>(item.out) = 0;
        break;
    case FIELD_WORD:
        if (item.out) *static_cast<uint16_t*>(item.out) = 0;
        break;
    case FIELD_LONG:
    case FIELD_ADDRESS:
        if (item.out) std::memset(item.out, 0, 4);
        break;
    case FIELD_STRING:
        if (item.out) std::memset(item.out, 0, MAX_STRING + 1);
        break;
    case FIELD_DATA:
        if (item.out) *static_cast<int*>(item.out) = 0;
        if (item.out2) std::memset(item.out2, 0, MAX_STRING);
        break;
    case FIELD_REMAINING:
        if (item.out) *static_cast<int*>(item.out) = 0;
        break;
    default:
        break;
    }
}

void read_item(Connection* connection, const UnpackItem& item) {
    switch (item.code) {
    case FIELD_BYTE: {
        const uint8_t value = connection_read_byte(connection);
        if (item.out) *static_cast<uint8_t*>(item.out) = value;
        break;
    }
    case FIELD_WORD: {
        const auto value = static_cast<uint16_t>(read_word(connection));
        if (item.out) *static_cast<uint16_t*>(item.out) = value;
        break;
    }
    case FIELD_LONG: {
        const uint32_t high = read_word(connection);
        const auto value = static_cast<int32_t>(high << 16 | read_word(connection));
        if (item.out) *static_cast<int32_t*>(item.out) = value;
        break;
    }
    case FIELD_ADDRESS: {
        uint8_t bytes[4];
        read_bytes(connection, bytes, 4);
        if (item.out) std::memcpy(item.out, bytes, 4);
        break;
    }
    case FIELD_STRING: {
        uint8_t text[MAX_STRING + 1];
        const int length = connection_read_byte(connection);
        // The length byte is at most 255, so text[length] always stays inside the 256-byte buffer.
        read_bytes(connection, text, length);
        text[length] = 0;
        if (item.out) std::memcpy(item.out, text, static_cast<size_t>(length) + 1);
        break;
    }
    case FIELD_DATA: {
        uint8_t bytes[MAX_STRING];
        const int length = connection_read_byte(connection);
        read_bytes(connection, bytes, length);
        if (item.out) *static_cast<int*>(item.out) = length;
        if (item.out2) std::memcpy(item.out2, bytes, static_cast<size_t>(length));
        break;
    }
    case FIELD_REMAINING:
        if (item.out) *static_cast<int*>(item.out) = connection->message_left;
        break;
    case FIELD_SKIP:
        // Skipping stops at the first failure rather than running on for the whole count.
        for (int k = 0; k < item.count && connection->reason == 0; ++k) connection_read_byte(connection);
        break;
    default:
        break;
    }
}

}  // namespace

int msg_pack(Connection* connection, std::initializer_list<PackItem> items) {
    if (!connection) return WIRE_NOT_OPEN;
    bool sealed = false;
    for (const PackItem& item : items) {
        switch (item.code) {
        case FIELD_BEGIN_SEALED:
        case FIELD_BEGIN:
            sealed = item.code == FIELD_BEGIN_SEALED;
            // After a failure message_start stays where it was, and finish_message returns the
            // reason before it is used.
            if (connection->reason == 0) connection->message_start = connection->send_fill;
            put_word(connection, 0);
            connection_put_byte(connection, static_cast<uint8_t>(item.value));
            break;
        case FIELD_BYTE:
            connection_put_byte(connection, static_cast<uint8_t>(item.value));
            break;
        case FIELD_WORD:
            put_word(connection, static_cast<uint32_t>(item.value));
            break;
        case FIELD_LONG:
            put_long(connection, static_cast<uint32_t>(item.value));
            break;
        case FIELD_ADDRESS:
            // Unlike FIELD_LONG, the four bytes of value go out in the host's memory order, not
            // high byte first.
            put_bytes(connection, &item.value, 4);
            break;
        case FIELD_BYTE_STRING:
            connection_put_byte(connection, static_cast<uint8_t>(item.value));
            put_string(connection, static_cast<const char*>(item.pointer));
            break;
        case FIELD_STRING:
            put_string(connection, static_cast<const char*>(item.pointer));
            break;
        case FIELD_DATA:
            put_data(connection, item.value, item.pointer);
            break;
        case FIELD_STOP:
            // FIELD_STOP leaves the message open for a later msg_pack call that continues it.
            return connection->reason;
        case FIELD_END:
            return finish_message(connection, sealed);
        default:
            break;
        }
    }
    // A list with neither FIELD_STOP nor FIELD_END also leaves the message unfinished.
    return connection->reason;
}

int msg_unpack(Connection* connection, std::initializer_list<UnpackItem> items) {
    if (!connection) return WIRE_NOT_OPEN;
    for (const UnpackItem& item : items) {
        // FIELD_STOP returns without closing the frame, so a later msg_unpack call carries on
        // where this one stopped.
        if (item.code == FIELD_STOP) return connection->reason;
        if (item.code == FIELD_END) {
            connection_frame_done(connection);
            // Every byte read lowers message_left, so a nonzero value at the end means unread
            // bytes or a read past the frame.
            if (connection->message_left != 0) connection_record(connection, WIRE_BAD_LENGTH);
            return connection->reason;
        }
        if (connection->reason == 0) read_item(connection, item);
        // Items after a failure are not read, but their outputs are still cleared, so callers see
        // zeros and not stale values.
        if (connection->reason != 0) clear_output(item);
    }
    return connection->reason;
}

}  // namespace worldlink
