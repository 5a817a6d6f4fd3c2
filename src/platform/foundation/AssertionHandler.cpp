/*
 * Turns a failed check into a log line and an exception. handleFailureInMethod builds the failure,
 * passes it to the failureReported hook, then throws it.
 */
#include "platform/foundation/AssertionHandler.h"

#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"

namespace platform {

// what_ is formatted from the other members, so it must stay declared after them. Holding the
// bytes as a member keeps the pointer from what() valid while the exception lives.
AssertionFailure::AssertionFailure(QString method, QString object, QString module, int line, QString description)
    : method_(std::move(method))
    , object_(std::move(object))
    , module_(std::move(module))
    , line_(line)
    , description_(std::move(description))
    , what_(formatString(QStringLiteral("*** Assertion failure in %@, %@:%d: %@"), method_, module_, line_,
                         description_)
                .toUtf8())
{
}

void AssertionHandler::handleFailureInMethod(const QString &method, const QString &object, const QString &module,
                                             int line, const QString &description)
{
    AssertionFailure failure(method, object, module, line, description);
    // The hook is virtual but the throw is not, so an override that returns still cannot let the
    // caller continue.
    failureReported(failure);
    throw failure;
}

void AssertionHandler::failureReported(const AssertionFailure &failure)
{
    Log::shared().writeLine(QString::fromUtf8(failure.what()));
}

AssertionHandler &AssertionHandler::realInstance()
{
    static AssertionHandler handler;
    return handler;
}

QString invalidParameterDescription(const char *conditionText)
{
    return formatString(QStringLiteral("Invalid parameter not satisfying: %s"), conditionText);
}

template class SharedService<AssertionHandler>;

} // namespace platform
