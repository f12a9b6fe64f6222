// lumo::spirv::reader::ast_parser::FailStream: the one channel through which every step of the
// SPIR-V reader reports a failure.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_FAIL_STREAM_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_FAIL_STREAM_H_

#include "lumo/utils/text/string_stream.h"

namespace lumo::spirv::reader::ast_parser {

/// References to a parser's success flag and error text. Failing clears the flag for good and
/// appends the message as it is: two messages are joined without a separator.
class FailStream {
  public:
    FailStream(bool* success_flag, StringStream* error_text)
        : success_flag_(success_flag), error_text_(error_text) {}

    /// True while nothing has failed.
    bool Ok() const { return *success_flag_; }

    /// Clears the success flag; the returned stream takes the message. `return Fail() << "...";`
    /// answers false to a caller returning bool.
    FailStream& Fail() {
        *success_flag_ = false;
        return *this;
    }

    template <typename T>
    FailStream& operator<<(const T& value) {
        *error_text_ << value;
        return *this;
    }

    /// Always false: a failed operation answers false.
    operator bool() const { return false; }  // NOLINT(runtime/explicit)

  private:
    bool* success_flag_;
    StringStream* error_text_;
};

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_FAIL_STREAM_H_
