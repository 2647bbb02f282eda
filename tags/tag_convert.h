// Tag-value converters: a registry of direct conversions between value types
// (text <-> int, float, KUID), with two-step conversions through text, and
// the number scanning and formatting rules of the text forms.
#pragma once

#include <string>
#include <string_view>

#include "tags/tag_tree.h"

class OCSConverter {
public:
    OCSConverter(int32_t from, int32_t to);
    virtual ~OCSConverter();
    OCSConverter(const OCSConverter&) = delete;
    OCSConverter& operator=(const OCSConverter&) = delete;

    // One direct conversion; out is null when it fails.
    virtual void Convert(const OCSRawData& source, OCSRawData& out) const = 0;

    int32_t From() const { return from_; }
    int32_t To() const { return to_; }
    const OCSConverter* Next() const { return next_; }
    // Head of the process-wide list; the last converter made comes first.
    static const OCSConverter* First();

private:
    OCSConverter* prev_ = nullptr;
    OCSConverter* next_ = nullptr;
    int32_t from_;
    int32_t to_;
};

// Converts the bytes of type `from` to type `to`; out is null when there is no conversion.
void OCSConvert(int32_t from, const OCSRawData& source, int32_t to, OCSRawData& out);

// The number test of text values: an optional '-', digits, one '.', and an
// exponent e+N / e-N only after the '.'; trailing blanks allowed.
bool IsNumberText(const char* text);

// sscanf "%d": false (and out untouched) when no number starts the text.
// Values beyond 32 bits saturate.
bool ScanInt32(std::string_view text, int32_t& out);
// sscanf "%f", independent of the locale: false (out untouched) when no number starts the text.
bool ScanFloat(std::string_view text, float& out);

// "%ld" of one integer.
void AppendIntText(std::string& out, int32_t value);
// "%f" of one float, with trailing zeros and a bare point trimmed: 1.5, 2, 0.0001.
void AppendFloatText(std::string& out, float value);
