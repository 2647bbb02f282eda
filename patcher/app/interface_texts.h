// The installer's numbered interface texts in English, German, French and
// Russian. Until UseEnglishTexts the language follows the user's locale
// (LC_ALL, LC_MESSAGES, LANG: "de", "fr", "ru", anything else English);
// afterwards every thread gets English.
#pragma once

#include <cstdint>
#include <string>

enum TextLanguage : uint16_t {
    TEXT_LANGUAGE_USER = 0,
    TEXT_LANGUAGE_ENGLISH = 9,
    TEXT_LANGUAGE_GERMAN = 1031,
    TEXT_LANGUAGE_FRENCH = 1036,
    TEXT_LANGUAGE_RUSSIAN = 1049,
};

// Every text is shorter than this many UTF-16 units.
inline constexpr std::size_t kTextBufferUnits = 256;

// Empty when the id has no text.
std::u16string LoadText(int id);
// Copies the text, cut to fit, into a buffer of kTextBufferUnits units and
// terminates it; returns the number of units copied.
std::size_t LoadText(int id, char16_t (&buffer)[kTextBufferUnits]);

void UseEnglishTexts();
// The language LoadText uses now (never TEXT_LANGUAGE_USER).
TextLanguage CurrentTextLanguage();
