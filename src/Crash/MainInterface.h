#pragma once

#include <memory>

class CrashReporter;
class QDialog;
class QWidget;
namespace Ui {
class ReviewWindow;
class ProgressPanel;
} // namespace Ui

// The reporter's interface as the application loads it at start-up: the one
// controller, and the review window and the progress panel from their .ui
// files with the controller's outlets, window, delegates and button actions
// connected, built when the controller (or a caller here) first needs them.
class MainInterface {
public:
    // Builds everything, makes the controller the application's and the review
    // window's delegate and calls its awakeFromNib. The event loop has not started.
    static std::unique_ptr<MainInterface> load();
    ~MainInterface();
    MainInterface(const MainInterface &) = delete;
    MainInterface &operator=(const MainInterface &) = delete;

    CrashReporter &controller() const;
    // These build the windows when they are not built yet.
    QWidget *reviewWindow() const;
    QDialog *progressPanel() const;
    const Ui::ReviewWindow &reviewWindowUi() const;
    const Ui::ProgressPanel &progressPanelUi() const;

private:
    MainInterface();
    void buildWindows() const;
    struct Parts;
    std::unique_ptr<Parts> parts_;
};
