// Incremental IMAP response parser without any input/output: bytes go in as
// they arrive, complete responses come out. Each byte is scanned once while
// framing (lines and literals), so a response that arrives in many pieces
// costs no more than one that arrives whole. Hostile input fails with a
// message; it never grows the buffer past the limits below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/imap/response.h"

namespace lib::imap {

// A literal over max_literal is read and thrown away as it arrives: as a
// FETCH body it is reported in FetchData::omitted_body_bytes, anywhere else
// the response is an error. The other limits end the connection's parsing.
// With a literal sink (Parser::stream_literals) large literals are not
// buffered at all but handed on as they arrive.
struct Limits {
    std::size_t max_literal = 64u << 20;        // bytes of one literal kept
    std::size_t max_text = 8u << 20;            // bytes outside literals, per response
    std::size_t max_response = 192u << 20;      // all bytes of one response
    std::size_t max_depth = 32;                 // nesting of parenthesised lists
    std::size_t max_list_items = 100000;        // flags or capability names kept per list
};

// Takes the bytes of large literals as they arrive, in order: begin, any
// number of writes, end. Every literal handed on belongs to the response
// next() gives next; `index` counts them within it from 0, so a literal of
// index 0 means that any handed on before belonged to earlier responses.
// As the whole message of a FETCH it is named by FetchData::streamed_body
// (as a body part by FetchData::streamed_part),
// anywhere else it is an error or skipped (as a literal over max_literal
// would be).
class LiteralSink {
public:
    virtual ~LiteralSink() = default;
    virtual void begin(std::uint32_t index, std::uint64_t size) = 0;
    virtual void write(std::string_view bytes) = 0;
    virtual void end() = 0;
};

class Parser {
public:
    explicit Parser(Limits limits = {});
    ~Parser();
    Parser(Parser&&) noexcept;
    Parser& operator=(Parser&&) noexcept;

    // Appends received bytes. Call next() until it gives no response before
    // feeding more, so that at most one incomplete response is buffered.
    void feed(std::string_view bytes);

    // For reading straight into the parser's buffer: prepare(n) gives room
    // for at least n bytes, commit(k) adds the first k of them.
    std::span<char> prepare(std::size_t n);
    void commit(std::size_t k);

    // The next complete response, or no value when more bytes are needed.
    // An error is final: every later call gives the same error.
    Result<std::optional<Response>> next();

    // From now on, literals of at least `from_size` bytes (and at most
    // Limits::max_literal) go to the sink instead of the buffer; a null sink
    // keeps them again. Change it only between responses. The sink must
    // outlive its use.
    void stream_literals(LiteralSink* sink, std::size_t from_size);

    // Bytes received but not yet handed out as responses.
    std::size_t buffered() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace lib::imap
