#pragma once

#include "platform/foundation/SharedService.h"

#include <QString>

#include <exception>

namespace platform {

// What the assertion handler raises: a library method was called with an
// argument it cannot work with.
class AssertionFailure : public std::exception {
public:
    AssertionFailure(QString method, QString object, QString module, int line, QString description);

    const QString &method() const { return method_; }
    const QString &object() const { return object_; }
    const QString &module() const { return module_; }
    int line() const { return line_; }
    const QString &description() const { return description_; }
    const char *what() const noexcept override { return what_.constData(); }

private:
    QString method_;
    QString object_;
    QString module_;
    int line_;
    QString description_;
    QByteArray what_;
};

// The current assertion handler. The real one logs the failure and raises
// AssertionFailure; a replacement must raise too, since callers do not go on.
class AssertionHandler : public SharedService<AssertionHandler> {
public:
    virtual ~AssertionHandler() = default;
    static AssertionHandler &currentHandler() { return shared(); }

    [[noreturn]] void handleFailureInMethod(const QString &method, const QString &object, const QString &module,
                                            int line, const QString &description);

    static AssertionHandler &realInstance();

protected:
    // Sees each failure before it is raised.
    virtual void failureReported(const AssertionFailure &failure);
};

extern template class SharedService<AssertionHandler>;

// The description of a failed parameter check: "Invalid parameter not satisfying: <condition>".
QString invalidParameterDescription(const char *conditionText);

} // namespace platform
