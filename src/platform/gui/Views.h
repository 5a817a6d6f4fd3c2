#pragma once

#include <QFont>
#include <QString>

namespace platform {

// Thin views of the interface objects that controllers talk to. The real ones
// wrap Qt widgets (WidgetViews.h); tests put plain recording objects in their place.

class Window;

// What a window delegate is told; `object` is the window it concerns.
struct Notification {
    QString name;
    Window *object = nullptr;
};

class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    virtual void windowWillClose(const Notification &notification) = 0;
};

// A window or panel.
class Window {
public:
    virtual ~Window() = default;
    virtual void orderOut(const void *sender) = 0;
    // Shows the window in front of the others and gives it the keyboard.
    virtual void makeKeyAndOrderFront(const void *sender) = 0;
    // Closes the window as if its close button had been pressed.
    virtual void performClose(const void *sender) = 0;
    virtual bool isVisible() const = 0;
    virtual void setDelegate(WindowDelegate *delegate) = 0;

    // Shows this panel as a sheet over `parent`, which then takes no input; endSheet takes it down.
    virtual void beginSheet(Window &parent) = 0;
    virtual void endSheet() = 0;
};

// Text with one set of attributes for all of it: the font.
struct AttributedString {
    QString string;
    QFont font;
};

// The platform's system font at the given size in points.
QFont systemFontOfSize(double pointSize);
// The platform's fixed-pitch font at the given size in points, for text whose columns must line up.
QFont userFixedPitchFontOfSize(double pointSize);
// The size in points of the font the interface is written in (the
// application's font), so that other text can match it.
double systemFontSize();

class TextView {
public:
    virtual ~TextView() = default;
    // The plain text, as the user left it.
    virtual QString string() const = 0;
    // Replaces the whole content, in one step.
    virtual void setAttributedString(const AttributedString &text) = 0;
};

class TextField {
public:
    virtual ~TextField() = default;
    virtual QString stringValue() const = 0;
    virtual void setStringValue(const QString &text) = 0;
};

class Button {
public:
    virtual ~Button() = default;
    virtual QString title() const = 0;
    // Gives the button the keyboard focus (Space presses it).
    virtual void makeFocused() = 0;
};

class ProgressIndicator {
public:
    virtual ~ProgressIndicator() = default;
    virtual void startAnimation(const void *sender) = 0;
    virtual void stopAnimation(const void *sender) = 0;
    // What a screen reader says about the indicator's state.
    virtual void setStateDescription(const QString &text) = 0;
};

// Holds one window, as the base of a window's controller.
class WindowController {
public:
    virtual ~WindowController() = default;
    Window *window() const { return window_; }
    void setWindow(Window *window) { window_ = window; }

private:
    Window *window_ = nullptr;
};

} // namespace platform
