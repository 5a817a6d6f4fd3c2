#include "VCardReader.h"

#include "platform/foundation/TextFile.h"

#include <QStringList>

#include <libebook-contacts/libebook-contacts.h>

#include <cctype>
#include <memory>

using namespace platform;

namespace {

struct VCardDeleter {
    void operator()(EVCard *card) const { g_object_unref(card); }
};
using VCardPointer = std::unique_ptr<EVCard, VCardDeleter>;

QString fromUtf8(const char *text)
{
    return QString::fromUtf8(text ? text : "");
}

bool sameName(const char *a, const char *b)
{
    return a && b && g_ascii_strcasecmp(a, b) == 0;
}

// The values of a property as the parser split them at ";", already unescaped.
QString valueText(EVCardAttribute *attribute)
{
    QStringList parts;
    for (GList *value = e_vcard_attribute_get_values(attribute); value; value = value->next)
        parts.append(fromUtf8(static_cast<const char *>(value->data)));
    return parts.join(QLatin1Char(';'));
}

QString valueAt(EVCardAttribute *attribute, guint index)
{
    return fromUtf8(static_cast<const char *>(g_list_nth_data(e_vcard_attribute_get_values(attribute), index)));
}

EVCardAttribute *findAttribute(EVCard *card, const char *group, const char *name)
{
    for (GList *item = e_vcard_get_attributes(card); item; item = item->next) {
        auto *attribute = static_cast<EVCardAttribute *>(item->data);
        if (!sameName(e_vcard_attribute_get_name(attribute), name))
            continue;
        if (group && !sameName(e_vcard_attribute_get_group(attribute), group))
            continue;
        return attribute;
    }
    return nullptr;
}

// The TYPE labels of a property: "TYPE=work;TYPE=voice", "TYPE=\"cell,voice\"",
// or the bare 2.1 form "TEL;CELL;VOICE", which the parser reads as TYPE too.
QString typeLabel(EVCardAttribute *attribute)
{
    QStringList types;
    for (GList *item = e_vcard_attribute_get_params(attribute); item; item = item->next) {
        auto *parameter = static_cast<EVCardAttributeParam *>(item->data);
        if (!sameName(e_vcard_attribute_param_get_name(parameter), EVC_TYPE))
            continue;
        for (GList *value = e_vcard_attribute_param_get_values(parameter); value; value = value->next) {
            QString text = fromUtf8(static_cast<const char *>(value->data));
            text.remove(QLatin1Char('"'));
            for (const QString &type : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
                if (!type.trimmed().isEmpty())
                    types.append(type.trimmed().toLower());
        }
    }
    return types.join(QLatin1Char(','));
}

// Exports label a number by a grouped companion: "item1.TEL:…" with
// "item1.X-ABLabel:office". Without one the TYPE list is the label.
QString phoneLabel(EVCard *card, EVCardAttribute *attribute)
{
    const char *group = e_vcard_attribute_get_group(attribute);
    if (group && *group) {
        if (EVCardAttribute *label = findAttribute(card, group, "X-ABLabel")) {
            const QString text = valueText(label).trimmed();
            if (!text.isEmpty())
                return text;
        }
    }
    return typeLabel(attribute);
}

QString phoneNumber(EVCardAttribute *attribute)
{
    QString number = valueText(attribute);
    // vCard 4.0 writes numbers as tel: URIs; the number is what follows.
    if (number.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
        number = number.mid(4);
    return number;
}

QString personName(EVCard *card)
{
    if (EVCardAttribute *formatted = findAttribute(card, nullptr, EVC_FN)) {
        const QString name = valueText(formatted).trimmed();
        if (!name.isEmpty())
            return name;
    }
    if (EVCardAttribute *structured = findAttribute(card, nullptr, EVC_N)) {
        // N is family;given;additional;prefixes;suffixes.
        const QString name = (valueAt(structured, 1) + QLatin1Char(' ') + valueAt(structured, 0)).trimmed();
        if (!name.isEmpty())
            return name;
    }
    return QString();
}

ABPerson personFromCard(EVCard *card)
{
    ABPerson person(personName(card));
    ABMultiValue phones;
    for (GList *item = e_vcard_get_attributes(card); item; item = item->next) {
        auto *attribute = static_cast<EVCardAttribute *>(item->data);
        if (sameName(e_vcard_attribute_get_name(attribute), EVC_TEL))
            phones.addValue(phoneNumber(attribute), phoneLabel(card, attribute));
    }
    if (phones.count() > 0)
        person.setValueForProperty(kABPhoneProperty, phones);
    return person;
}

VCardReadResult failure(const QString &error)
{
    return VCardReadResult{std::nullopt, error};
}

// A line that opens or closes an object: its type ("VCARD") or nothing.
std::optional<QByteArray> objectMarker(const QByteArray &line, const char *keyword)
{
    const QByteArray trimmed = line.trimmed();
    const qsizetype colon = trimmed.indexOf(':');
    if (colon < 0 || trimmed.left(colon).trimmed().compare(keyword, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return trimmed.mid(colon + 1).trimmed().toUpper();
}

// Whether the parser reads a line as a property: a name of letters, digits,
// "-" and "_", with groups before it ("item1."), then ";" or ":", and a ":".
bool isPropertyLine(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return false;
    const qsizetype semicolon = line.indexOf(';');
    const QByteArray name = line.left(semicolon >= 0 && semicolon < colon ? semicolon : colon);
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
            return false;
    return !(name.contains('.') && name.endsWith('.'));
}

// The card's text without the lines that are no property (each with the
// folded lines after it), except those that go on with a quoted-printable
// value. The parser skips such lines too, but leaks what it read of one with
// a group ("item1.X", "item1.A B:1").
QByteArray cardText(const QList<QByteArray> &lines)
{
    QByteArray text;
    bool quotedPrintableGoesOn = false;
    for (qsizetype i = 0; i < lines.size();) {
        qsizetype end = i + 1;
        while (end < lines.size() && (lines[end].startsWith(' ') || lines[end].startsWith('\t')))
            ++end;
        QByteArray logical;
        for (qsizetype j = i; j < end; ++j)
            logical += lines[j];
        const bool continuation = quotedPrintableGoesOn;
        const bool property = !continuation && isPropertyLine(logical);
        if (property || continuation) {
            for (qsizetype j = i; j < end; ++j)
                text += lines[j] + "\r\n";
        }
        const bool quotedPrintable = continuation
            || (property && logical.left(logical.indexOf(':')).toUpper().contains("QUOTED-PRINTABLE"));
        quotedPrintableGoesOn = quotedPrintable && lines[end - 1].endsWith('=');
        i = end;
    }
    return text;
}

} // namespace

VCardReadResult readVCardData(const QByteArray &data, const QString &name)
{
    QByteArray contents = data;
    if (contents.startsWith("\xEF\xBB\xBF"))
        contents.remove(0, 3);

    // The card parser reads one card from a text and makes the best of
    // anything; which cards there are, and whether the file is one, is
    // decided here, line by line.
    QList<QByteArray> cards;
    QList<QByteArray> card;
    bool inCard = false;
    // Lines end in CR LF, LF or a CR alone, as the parser reads them too.
    contents.replace("\r\n", "\n");
    contents.replace('\r', '\n');
    for (const QByteArray &line : contents.split('\n')) {
        if (!inCard) {
            if (line.trimmed().isEmpty())
                continue;
            const std::optional<QByteArray> type = objectMarker(line, "BEGIN");
            if (!type)
                return failure(QStringLiteral("%1: not a vCard file").arg(name));
            if (*type != "VCARD")
                return failure(
                    QStringLiteral("%1: not a vCard file (it holds a %2)").arg(name, QString::fromUtf8(*type)));
            inCard = true;
            card = {line};
            continue;
        }
        card.append(line);
        if (objectMarker(line, "END") == QByteArray("VCARD")) {
            cards.append(cardText(card));
            inCard = false;
        }
    }
    if (inCard)
        return failure(QStringLiteral("%1: cut short, its last card has no END:VCARD").arg(name));
    if (cards.isEmpty())
        return failure(QStringLiteral("%1: not a vCard file").arg(name));

    QList<ABPerson> people;
    for (const QByteArray &text : cards) {
        const VCardPointer parsed(e_vcard_new_from_string(text.constData()));
        if (!parsed)
            return failure(QStringLiteral("%1: not a vCard file").arg(name));
        people.append(personFromCard(parsed.get()));
    }
    return VCardReadResult{people, QString()};
}

VCardReadResult readVCardFile(const QString &path)
{
    const FileRead read = readRegularFile(path);
    switch (read.outcome) {
    case FileReadOutcome::Read:
        return readVCardData(read.bytes, path);
    case FileReadOutcome::ReadCut:
        return failure(QStringLiteral("%1: cannot be read (longer than %2 bytes)").arg(path).arg(kTextFileSizeLimit));
    case FileReadOutcome::NotRegularFile:
        return failure(QStringLiteral("%1: cannot be read (%2, not a regular file)").arg(path, read.description));
    case FileReadOutcome::CannotOpen:
    case FileReadOutcome::ReadFailed:
        break;
    }
    return failure(QStringLiteral("%1: cannot be read (%2)").arg(path, read.description));
}
