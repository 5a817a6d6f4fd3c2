#include "Crash/MainInterface.h"

#include "Crash/CrashReporter.h"
#include "Crash/InterfaceTexts.h"
#include "Crash/ReportDetails.h"
#include "platform/foundation/Bundle.h"
#include "platform/gui/Application.h"
#include "platform/gui/ButtonPadding.h"
#include "platform/gui/ProgressBarAccessibility.h"
#include "platform/gui/QtTranslations.h"
#include "platform/gui/Views.h"
#include "platform/gui/WidgetViews.h"

#include "ui_ProgressPanel.h"
#include "ui_ReviewWindow.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTextDocument>
#include <QToolButton>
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

// Wide enough at first for 80 columns of the log in the font it is shown in,
// and never narrower or lower than keeps every label whole.
void sizeForTheLog(QWidget *window, QPlainTextEdit *log)
{
    const QFontMetrics metrics(userFixedPitchFontOfSize(systemFontSize()));
    const int scrollBar = log->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, log);
    const int columns = metrics.horizontalAdvance(QString(80, QLatin1Char('M')))
        + 2 * (log->frameWidth() + int(log->document()->documentMargin())) + scrollBar;
    // Laid out once at the size the form gives, to learn the room around the log.
    window->layout()->activate();
    const int around = qMax(0, window->width() - log->width());
    window->setMinimumSize(window->minimumSizeHint());
    window->resize(qMax(window->width(), columns + around), window->height());
}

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
    std::unique_ptr<QDialog> reviewWidget;
    std::unique_ptr<QDialog> panelWidget;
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

    parts.controller = std::make_unique<CrashReporter>();
    CrashReporter *controller = parts.controller.get();
    Application::sharedApplication().setDelegate(controller);
    // The windows are built when the controller first needs them: the crash
    // alert comes first, and often nothing else does.
    const MainInterface *built = interface.get();
    controller->loadWindows = [built] { built->buildWindows(); };
    controller->awakeFromNib();
    return interface;
}

void MainInterface::buildWindows() const
{
    Parts &parts = *parts_;
    if (parts.reviewWindow)
        return;
    CrashReporter *controller = parts.controller.get();
    controller->loadWindows = nullptr;
    parts.reviewWidget = std::make_unique<ReviewDialog>();
    parts.panelWidget = std::make_unique<QDialog>();

    // Before any widget is made: screen readers ask for a widget's interface once.
    installProgressBarAccessibility();
    parts.reviewUi.setupUi(parts.reviewWidget.get());
    parts.panelUi.setupUi(parts.panelWidget.get());
    localizeInterface(parts.reviewWidget.get());
    localizeInterface(parts.panelWidget.get());
    padButtonsIn(parts.reviewWidget.get());
    padButtonsIn(parts.panelWidget.get());
    sizeForTheLog(parts.reviewWidget.get(), parts.reviewUi.crashLogText);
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
    // The Details disclosure: collapsed at first, filled afresh when opened and
    // while the description changes under it.
    QToolButton *detailsToggle = parts.reviewUi.reportDetailsButton;
    QLabel *reportDetails = parts.reviewUi.reportDetailsText;
    const auto showDetails = [controller, reportDetails] {
        if (!reportDetails->isVisibleTo(reportDetails->window()))
            return;
        // Screen readers read a label's own text only as its name, which here
        // says what it is: they get the details as its description.
        const QString text = reportDetailsText(controller->reportDetails());
        reportDetails->setText(text);
        reportDetails->setAccessibleDescription(text);
    };
    QObject::connect(detailsToggle, &QToolButton::toggled, reportDetails,
                     [detailsToggle, reportDetails, showDetails](bool open) {
                         detailsToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
                         reportDetails->setVisible(open);
                         showDetails();
                     });
    QObject::connect(parts.reviewUi.detailsText, &QPlainTextEdit::textChanged, reportDetails, showDetails);
    // Escape on the panel (or closing it) keeps the report as Send Later does:
    // only a click on Cancel takes the Send back. Return presses nothing there
    // (neither button is a default one), so a second Return after Send sends nothing new.
    QObject::connect(parts.panelWidget.get(), &QDialog::rejected, parts.panelWidget.get(),
                     [controller, sender = parts.panelWidget.get()] { controller->sendLaterCommand(sender); });
}

CrashReporter &MainInterface::controller() const
{
    return *parts_->controller;
}

QWidget *MainInterface::reviewWindow() const
{
    buildWindows();
    return parts_->reviewWidget.get();
}

QDialog *MainInterface::progressPanel() const
{
    buildWindows();
    return parts_->panelWidget.get();
}

const Ui::ReviewWindow &MainInterface::reviewWindowUi() const
{
    buildWindows();
    return parts_->reviewUi;
}

const Ui::ProgressPanel &MainInterface::progressPanelUi() const
{
    buildWindows();
    return parts_->panelUi;
}
