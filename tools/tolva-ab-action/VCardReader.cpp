#include "VCardReader.h"

#include <QFile>
#include <QStringList>

#define HAVE_INTTYPES_H 1
#include <vf_iface.h>

namespace {

// vformat splits values at ";" and leaves the 3.0/4.0 backslash escapes alone.
QString unescapeText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar next = text[++i];
        out += (next == QLatin1Char('n') || next == QLatin1Char('N')) ? QChar(QLatin1Char('\n')) : next;
    }
    return out;
}

QString valueText(VF_PROP_T *property, const QString &separator)
{
    QStringList parts;
    for (uint32_t n = 0;; ++n) {
        const char *part = vf_get_prop_value_string(property, n);
        if (!part)
            break;
        parts.append(QString::fromUtf8(part));
    }
    return parts.join(separator);
}

// The TYPE labels of a property: "TYPE=work;TYPE=voice", "TYPE=\"cell,voice\"",
// or the bare 2.1 form "TEL;CELL;VOICE".
QString typeLabel(VF_PROP_T *property)
{
    QStringList types;
    for (uint32_t n = 1;; ++n) {
        const char *parameter = vf_get_prop_name_string(property, n);
        if (!parameter)
            break;
        QString text = QString::fromUtf8(parameter);
        const qsizetype equals = text.indexOf(QLatin1Char('='));
        if (equals >= 0) {
            if (text.left(equals).compare(QLatin1String("TYPE"), Qt::CaseInsensitive) != 0)
                continue;
            text = text.mid(equals + 1);
        }
        text.remove(QLatin1Char('"'));
        for (const QString &type : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
            types.append(type.trimmed().toLower());
    }
    return types.join(QLatin1Char(','));
}

// Exports label a number by a grouped companion: "item1.TEL:…" with
// "item1.X-ABLabel:office". Without one the TYPE list is the label.
QString phoneLabel(VF_OBJECT_T *card, VF_PROP_T *property)
{
    char name[512] = {};
    vf_get_prop_name(property, name, sizeof name);
    const QByteArray fullName(name);
    const qsizetype dot = fullName.indexOf('.');
    const qsizetype semicolon = fullName.indexOf(';');
    if (dot > 0 && (semicolon < 0 || dot < semicolon)) {
        const QByteArray group = fullName.left(dot);
        VF_PROP_T *label = nullptr;
        if (vf_get_property(&label, card, VFGP_FIND, group.constData(), "X-ABLabel", nullptr)) {
            const QString text = unescapeText(valueText(label, QStringLiteral(";"))).trimmed();
            if (!text.isEmpty())
                return text;
        }
    }
    return typeLabel(property);
}

QString phoneNumber(VF_PROP_T *property)
{
    QString number = unescapeText(valueText(property, QStringLiteral(";")));
    // vCard 4.0 writes numbers as tel: URIs; the number is what follows.
    if (number.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
        number = number.mid(4);
    return number;
}

QString personName(VF_OBJECT_T *card)
{
    VF_PROP_T *property = nullptr;
    if (vf_get_property(&property, card, VFGP_FIND, nullptr, "FN", nullptr)) {
        const QString name = unescapeText(valueText(property, QStringLiteral(";"))).trimmed();
        if (!name.isEmpty())
            return name;
    }
    if (vf_get_property(&property, card, VFGP_FIND, nullptr, "N", nullptr)) {
        // N is family;given;additional;prefixes;suffixes.
        const char *family = vf_get_prop_value_string(property, 0);
        const char *given = vf_get_prop_value_string(property, 1);
        const QString name = (unescapeText(QString::fromUtf8(given ? given : "")) + QLatin1Char(' ')
                              + unescapeText(QString::fromUtf8(family ? family : "")))
                                 .trimmed();
        if (!name.isEmpty())
            return name;
    }
    return QString();
}

ABPerson personFromCard(VF_OBJECT_T *card)
{
    ABPerson person(personName(card));
    ABMultiValue phones;
    VF_PROP_T *property = nullptr;
    if (vf_get_property(&property, card, VFGP_FIND, nullptr, "TEL", nullptr)) {
        do {
            phones.addValue(phoneNumber(property), phoneLabel(card, property));
        } while (vf_get_next_property(&property));
    }
    if (phones.count() > 0)
        person.setValueForProperty(kABPhoneProperty, phones);
    return person;
}

// vformat takes a card that stops before its END line; an export that was
// cut short is not one we want to act on.
bool endsWithEndOfCard(const QByteArray &contents)
{
    return contents.trimmed().toUpper().endsWith("END:VCARD");
}

VCardReadResult failure(const QString &error)
{
    return VCardReadResult{std::nullopt, error};
}

} // namespace

VCardReadResult readVCardFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString()));
    QByteArray contents = file.readAll();
    if (contents.startsWith("\xEF\xBB\xBF"))
        contents.remove(0, 3);

    VF_PARSER_T *parser = nullptr;
    VF_OBJECT_T *objects = nullptr;
    if (!vf_parse_init(&parser, &objects))
        return failure(QStringLiteral("cannot start the vCard parser"));
    const bool parsed = vf_parse_text(parser, contents.data(), int(contents.size()));
    const bool ended = vf_parse_end(parser);
    // The parser fills `objects` as it goes, so the deleter reads it at the end.
    struct ObjectsDeleter {
        VF_OBJECT_T *&objects;
        ~ObjectsDeleter()
        {
            if (objects)
                vf_delete_object(objects, TRUE);
        }
    } deleter{objects};

    if (!parsed || !ended || !objects)
        return failure(QStringLiteral("%1: not a vCard file").arg(path));
    QList<ABPerson> people;
    VF_OBJECT_T *card = objects;
    do {
        const char *type = vf_get_object_type(card);
        if (!type || qstricmp(type, "VCARD") != 0)
            return failure(QStringLiteral("%1: not a vCard file (it holds a %2)").arg(path, QString::fromUtf8(type ? type : "?")));
        people.append(personFromCard(card));
    } while (vf_get_next_object(&card));
    if (!endsWithEndOfCard(contents))
        return failure(QStringLiteral("%1: cut short, its last card has no END:VCARD").arg(path));
    return VCardReadResult{people, QString()};
}
