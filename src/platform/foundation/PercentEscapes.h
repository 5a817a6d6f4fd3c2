#pragma once

#include <QString>

#include <optional>

namespace platform {

// Escapes every character that may not stand in a URL as the %XX escapes of
// its UTF-8 bytes (upper-case hex): control characters, DEL, space,
// " # % < > [ \ ] ^ ` { | } and everything outside ASCII. Letters, digits and
// ! $ & ' ( ) * + , - . / : ; = ? @ _ ~ stay, so the text keeps its scheme,
// query and path separators. Already escaped text is escaped again ("%20"
// becomes "%2520"). Gives nothing when the text cannot be written as UTF-8
// (an unpaired surrogate).
std::optional<QString> createStringByAddingPercentEscapes(const QString &text);

} // namespace platform
