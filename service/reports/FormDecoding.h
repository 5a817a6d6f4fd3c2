#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct FormField {
    std::string name;
    std::string value;
    bool operator==(const FormField &) const = default;
};

// Decodes an application/x-www-form-urlencoded body: pairs split on "&"
// (empty pieces skipped), name and value split on the first "=" (a piece
// without one is a name with an empty value), "+" read as a space and "%XX"
// as the byte XX. Nothing when a "%" is not followed by two hex digits or a
// decoded name or value is not UTF-8; `problem` then says why.
std::optional<std::vector<FormField>> decodeFormBody(std::string_view body, std::string *problem = nullptr);

bool isValidUtf8(std::string_view text);

// Checks that bytes given in pieces are UTF-8, as isValidUtf8 does for a whole text.
class Utf8Check {
public:
    void add(unsigned char byte);
    // True when everything added since the last `finish` was UTF-8; starts again.
    bool finish();

private:
    int needed_ = 0;
    int length_ = 0;
    char32_t codePoint_ = 0;
    bool bad_ = false;
};

// Decodes a form body given in pieces, by the rules of decodeFormBody, so
// that no field has to be held whole: each field's decoded value goes, in
// pieces, where `fieldStarts` says when the field's name is complete.
class FormStreamDecoder {
public:
    // Takes a piece of a field's value; false (with `problem` set) stops the decoding.
    using ValueSink = std::function<bool(std::string_view piece, std::string *problem)>;
    // Where the value of the field `name` goes; an empty sink drops it.
    using FieldStarts = std::function<ValueSink(const std::string &name, std::string *problem, bool *stop)>;

    // Names longer than `nameBytes` are cut to that many bytes (their
    // text is still checked whole).
    explicit FormStreamDecoder(FieldStarts fieldStarts, std::size_t nameBytes = std::string::npos);

    // False once the body is refused; `problem` says why.
    bool feed(std::string_view bytes);
    // The end of the body.
    bool finish();
    const std::string &problem() const { return problem_; }

private:
    void put(char byte);
    bool flush();
    void endName();
    void endPiece();
    void fail(std::string why);

    FieldStarts fieldStarts_;
    const std::size_t nameBytes_;
    ValueSink value_;
    bool inValue_ = false;
    bool pieceEmpty_ = true;
    int escape_ = -1; // -1: none; 0: after "%"; 1: after "%" and a digit
    int high_ = 0;
    std::string name_;
    std::string pending_;
    Utf8Check utf8_;
    bool failed_ = false;
    std::string problem_;
};
