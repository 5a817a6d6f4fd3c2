#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileChangeMark.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <mutex>

namespace platform {

namespace {

struct ArgumentDomain {
    std::mutex mutex;
    QMap<QString, QString> defaults;
};

ArgumentDomain &argumentDomainStorage()
{
    static ArgumentDomain domain;
    return domain;
}

// The persistent domain as last read, with what it was read for: the main
// bundle that named it and the mark of the file it came from.
struct PersistentDomain {
    std::mutex mutex;
    QString mainBundlePath;
    QString domainName;
    FileChangeMark mark;
    QVariantMap values;
};

// The argument domain, then the application's persistent domain.
class StandardUserDefaults final : public UserDefaults {
public:
    std::optional<QString> stringForKey(const QString &key) const override
    {
        {
            ArgumentDomain &arguments = argumentDomainStorage();
            std::lock_guard<std::mutex> lock(arguments.mutex);
            const auto found = arguments.defaults.constFind(key);
            if (found != arguments.defaults.constEnd())
                return *found;
        }
        const QVariant value = persistentValue(key);
        if (!value.isValid())
            return std::nullopt;
        if (value.typeId() == QMetaType::QStringList)
            return value.toStringList().join(QLatin1Char(','));
        return value.toString();
    }

private:
    QVariant persistentValue(const QString &key) const
    {
        std::lock_guard<std::mutex> lock(persistent_.mutex);
        // The domain is named once for each main bundle (a host that loads
        // plug-ins, or a test, may put another one in place).
        const QString bundlePath = Bundle::mainBundle().bundlePath();
        if (persistent_.mainBundlePath != bundlePath) {
            persistent_.mainBundlePath = bundlePath;
            persistent_.domainName = applicationDomainName();
        }
        // The file moves with the home folder.
        const QString filePath = persistentDomainFilePath(persistent_.domainName);
        if (persistent_.mark.renew(filePath))
            persistent_.values = readPersistentDomain(filePath, persistent_.mark);
        return persistent_.values.value(key);
    }

    static QVariantMap readPersistentDomain(const QString &filePath, const FileChangeMark &mark)
    {
        if (mark.identity().isEmpty())
            return {};
        const QSettings settings(filePath, QSettings::IniFormat);
        QVariantMap values;
        for (const QString &key : settings.allKeys())
            values.insert(key, settings.value(key));
        return values;
    }

    mutable PersistentDomain persistent_;
};

bool isDefaultName(const QString &argument)
{
    // "-Key": one dash, then a name. "-" alone and "--long" options are not defaults.
    return argument.size() >= 2 && argument[0] == QLatin1Char('-') && argument[1] != QLatin1Char('-');
}

} // namespace

CommandLine splitCommandLine(const QStringList &arguments)
{
    CommandLine result;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (isDefaultName(argument) && i + 1 < arguments.size()) {
            // The next argument is the value whatever it looks like, so that
            // "-Offset -5" keeps its value; a later pair for the same key wins.
            result.defaults.insert(argument.mid(1), arguments[i + 1]);
            ++i;
        } else {
            // A "-Key" with nothing after it has no value: it stays an ordinary argument.
            result.otherArguments.append(argument);
        }
    }
    return result;
}

bool UserDefaults::boolForKey(const QString &key) const
{
    const std::optional<QString> text = stringForKey(key);
    return text && userDefaultTextIsTrue(*text);
}

UserDefaults &UserDefaults::realInstance()
{
    static StandardUserDefaults defaults;
    return defaults;
}

void UserDefaults::setArgumentDomain(const QMap<QString, QString> &defaults)
{
    ArgumentDomain &arguments = argumentDomainStorage();
    std::lock_guard<std::mutex> lock(arguments.mutex);
    arguments.defaults = defaults;
}

QMap<QString, QString> UserDefaults::argumentDomain()
{
    ArgumentDomain &arguments = argumentDomainStorage();
    std::lock_guard<std::mutex> lock(arguments.mutex);
    return arguments.defaults;
}

bool userDefaultTextIsTrue(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
        || trimmed.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    bool isNumber = false;
    const qlonglong number = trimmed.toLongLong(&isNumber);
    return isNumber && number != 0;
}

QString applicationDomainName()
{
    if (std::optional<QString> identifier =
            Bundle::mainBundle().objectForInfoDictionaryKey(QStringLiteral("CFBundleIdentifier"));
        identifier && !identifier->isEmpty())
        return *identifier;
    if (QCoreApplication::instance() && !QCoreApplication::applicationName().isEmpty())
        return QCoreApplication::applicationName();
    return QFileInfo(QString::fromLocal8Bit(program_invocation_name)).fileName();
}

QString persistentDomainFilePath(const QString &domainName)
{
    // The name comes from an Info.plist: it must not reach outside the folder.
    QString fileName = domainName;
    for (QChar &c : fileName) {
        const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_');
        if (!allowed)
            c = QLatin1Char('_');
    }
    if (fileName.isEmpty() || fileName.startsWith(QLatin1Char('.')))
        fileName.prepend(QLatin1Char('_'));
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Tolva/")
        + fileName + QStringLiteral(".conf");
}

template class SharedService<UserDefaults>;

} // namespace platform
