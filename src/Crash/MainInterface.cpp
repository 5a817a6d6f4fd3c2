#include "Crash/MainInterface.h"

#include "Crash/CrashReporter.h"
#include "Crash/InterfaceTexts.h"
#include "platform/foundation/Bundle.h"
#include "platform/gui/Application.h"
#include "platform/gui/QtTranslations.h"
#include "platform/gui/WidgetViews.h"

#include "ui_ProgressPanel.h"
#include "ui_ReviewWindow.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QWidget>

using namespace platform;

namespace {

// The review window is a dialog for the keyboard (Return presses the default
// button) and for screen readers (a dialog, not a bare panel), but it closes
// like a window: Escape does what its close button does, which quits.
class ReviewDialog final : public QDialog {
public:
    void reject() override { close(); }

protected:
    void closeEvent(QCloseEvent *event) override { event->accept(); }
};

// The window's first size fits into 90 % of the screen it opens on; the
// layout's minimum size still wins.
void fitToScreen(QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    const QSize available = screen->availableGeometry().size();
    const QSize limit(available.width() * 9 / 10, available.height() * 9 / 10);
    window->resize(window->size().boundedTo(limit).expandedTo(window->minimumSizeHint()));
}

} // namespace

// Declared in the order they are built; the controller goes first when torn down,
// the widgets last.
struct MainInterface::Parts {
    // Qt's own texts in the language the bundle chose, while the interface lives.
    std::unique_ptr<QTranslator> qtTranslator;
    std::unique_ptr<QDialog> reviewWidget = std::make_unique<ReviewDialog>();
    std::unique_ptr<QDialog> panelWidget = std::make_unique<QDialog>();
    Ui::ReviewWindow reviewUi;
    Ui::ProgressPanel panelUi;

    std::unique_ptr<WidgetWindow> reviewWindow;
    std::unique_ptr<WidgetWindow> progressPanel;
    std::unique_ptr<WidgetTextField> tolvaNameText;
    std::unique_ptr<WidgetTextView> detailsText;
    std::unique_ptr<WidgetTextView> crashLogText;
    std::unique_ptr<WidgetButton> sendButton;
    std::unique_ptr<WidgetButton> sendAndRelaunchButton;
    std::unique_ptr<WidgetButton> sendLaterButton;
    std::unique_ptr<WidgetProgressIndicator> progressIndicator;
    std::unique_ptr<WidgetTextField> progressText;

    std::unique_ptr<CrashReporter> controller;
};

MainInterface::MainInterface() : parts_(std::make_unique<Parts>())
{
}

MainInterface::~MainInterface()
{
    Application &application = Application::sharedApplication();
    if (application.delegate() == parts_->controller.get())
        application.setDelegate(nullptr);
    if (parts_->reviewWindow)
        parts_->reviewWindow->setDelegate(nullptr);
    parts_->controller.reset();
}

std::unique_ptr<MainInterface> MainInterface::load()
{
    std::unique_ptr<MainInterface> interface(new MainInterface);
    Parts &parts = *interface->parts_;

    // The defaults (read by now) may name the language.
    const QStringList localizations = Bundle::mainBundle().preferredLocalizations();
    if (!localizations.isEmpty())
        parts.qtTranslator = installQtTranslations(localizations.first());
    // Alerts carry it as their window title.
    QGuiApplication::setApplicationDisplayName(
        Bundle::mainBundle().localizedStringForKey(QStringLiteral("Tolva Crash Reporter"), QString()));

    parts.reviewUi.setupUi(parts.reviewWidget.get());
    parts.panelUi.setupUi(parts.panelWidget.get());
    localizeInterface(parts.reviewWidget.get());
    localizeInterface(parts.panelWidget.get());
    fitToScreen(parts.reviewWidget.get());
    parts.reviewWindow = std::make_unique<WidgetWindow>(parts.reviewWidget.get());
    parts.progressPanel = std::make_unique<WidgetWindow>(parts.panelWidget.get());
    parts.tolvaNameText = std::make_unique<WidgetTextField>(parts.reviewUi.tolvaNameText);
    parts.detailsText = std::make_unique<WidgetTextView>(parts.reviewUi.detailsText);
    parts.crashLogText = std::make_unique<WidgetTextView>(parts.reviewUi.crashLogText);
    parts.sendButton = std::make_unique<WidgetButton>(parts.reviewUi.sendButton);
    parts.sendAndRelaunchButton = std::make_unique<WidgetButton>(parts.reviewUi.sendAndRelaunchButton);
    parts.sendLaterButton = std::make_unique<WidgetButton>(parts.panelUi.sendLaterButton);
    parts.progressIndicator = std::make_unique<WidgetProgressIndicator>(parts.panelUi.progressIndicator);
    parts.progressText = std::make_unique<WidgetTextField>(parts.panelUi.progressLabel);
    // The description is what the user types first.
    parts.reviewUi.detailsText->setFocus();

    parts.controller = std::make_unique<CrashReporter>();
    CrashReporter *controller = parts.controller.get();
    controller->tolvaNameText = parts.tolvaNameText.get();
    controller->detailsText = parts.detailsText.get();
    controller->progressIndicator = parts.progressIndicator.get();
    controller->sendButton = parts.sendButton.get();
    controller->sendAndRelaunchButton = parts.sendAndRelaunchButton.get();
    controller->sendLaterButton = parts.sendLaterButton.get();
    controller->progressPanel = parts.progressPanel.get();
    controller->crashLogText = parts.crashLogText.get();
    controller->progressText = parts.progressText.get();
    controller->setWindow(parts.reviewWindow.get());

    Application::sharedApplication().setDelegate(controller);
    parts.reviewWindow->setDelegate(controller);

    QObject::connect(parts.reviewUi.sendButton, &QPushButton::clicked, parts.reviewWidget.get(),
                     [controller, sender = parts.sendButton.get()] { controller->sendCmd(sender); });
    QObject::connect(parts.reviewUi.sendAndRelaunchButton, &QPushButton::clicked, parts.reviewWidget.get(),
                     [controller, sender = parts.sendAndRelaunchButton.get()] {
                         controller->sendAndRelaunchCmd(sender);
                     });
    QObject::connect(parts.panelUi.cancelButton, &QPushButton::clicked, parts.panelWidget.get(),
                     [controller, sender = parts.panelUi.cancelButton] { controller->cancelSendCommand(sender); });
    QObject::connect(parts.panelUi.sendLaterButton, &QPushButton::clicked, parts.panelWidget.get(),
                     [controller, sender = parts.panelUi.sendLaterButton] { controller->sendLaterCommand(sender); });
    // Ctrl+Return sends from anywhere in the window, the description included,
    // where Return starts a new line.
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(keys, parts.reviewWidget.get());
        QObject::connect(shortcut, &QShortcut::activated, parts.reviewUi.sendButton, &QPushButton::click);
    }
    // Escape on the panel (or closing it) keeps the report as Send Later does:
    // only a click on Cancel takes the Send back. Return presses nothing there
    // (neither button is a default one), so a second Return after Send sends nothing new.
    QObject::connect(parts.panelWidget.get(), &QDialog::rejected, parts.panelWidget.get(),
                     [controller, sender = parts.panelWidget.get()] { controller->sendLaterCommand(sender); });

    controller->awakeFromNib();
    return interface;
}

CrashReporter &MainInterface::controller() const
{
    return *parts_->controller;
}

QWidget *MainInterface::reviewWindow() const
{
    return parts_->reviewWidget.get();
}

QDialog *MainInterface::progressPanel() const
{
    return parts_->panelWidget.get();
}

const Ui::ReviewWindow &MainInterface::reviewWindowUi() const
{
    return parts_->reviewUi;
}

const Ui::ProgressPanel &MainInterface::progressPanelUi() const
{
    return parts_->panelUi;
}
