#include "ui/frmAddContact.h"

#include "send/UDPSend.h"
#include "session/modDeclaration.h"
#include "ui/WindowToolkit.h"
#include "ui/frmICQMain.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <charconv>
#include <limits>

// Shows a small fixed-size dialog that adds a contact by number, with one instance at a time held
// in a guarded static pointer. Open() creates and shows it; the button or Enter leads to OnAdd(),
// which checks the connection and the typed text before it saves the contact and reports in the
// status bar. Closing clears the pointer at once, while the window itself is deleted later, so a
// new dialog can open in between.
QPointer<frmAddContact> frmAddContact::instance;

void SetFixedOuterSize(QWidget* window, QSize outer)
{
    window->setMinimumSize(0, 0);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    SetOuterSize(window, outer);
    window->setFixedSize(window->size());
}

bool EnsureConnected()
{
    if (ConnectionState == Connected) {
        return true;
    }
    ShowMessage(QStringLiteral("You need to be at least connected to use this function"));
    return false;
}

std::optional<std::string> CheckedLatin1(const QString& text, const QString& fieldName)
{
    if (std::optional<std::string> bytes = ToLatin1(text)) {
        return bytes;
    }
    // Name the whole character, also one that takes two UTF-16 units.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (unit.unicode() <= 0xFF) {
            continue;
        }
        char32_t code = unit.unicode();
        qsizetype units = 1;
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(unit, text.at(i + 1));
            units = 2;
        }
        const QString codeText =
            QStringLiteral("%1").arg(static_cast<uint>(code), 4, 16, QLatin1Char('0')).toUpper();
        ShowMessage(QStringLiteral("%1 holds the character \"%2\" (U+%3), which ICQ cannot carry: "
                                   "it takes only Latin-1 characters. Please remove or replace it.")
                        .arg(fieldName, text.mid(i, units), codeText),
                    QString(), true);
        break;
    }
    return std::nullopt;
}

std::optional<std::int32_t> CheckedUin(double typed, const QString& typedText)
{
    const double rounded = RoundHalfEven(typed);
    if (rounded >= std::numeric_limits<std::int32_t>::min() &&
        rounded <= std::numeric_limits<std::int32_t>::max()) {
        return static_cast<std::int32_t>(rounded);
    }
    // A pasted wall of digits would make a box wider than the screen: quote its start only.
    constexpr qsizetype QUOTED = 24;
    const QString quoted = typedText.size() <= QUOTED
                               ? QStringLiteral("\"%1\"").arg(typedText)
                               : QStringLiteral("\"%1\u2026\" (%2 characters)")
                                     .arg(typedText.left(QUOTED))
                                     .arg(typedText.size());
    ShowMessage(QStringLiteral("%1 is not a valid UIN: a UIN is a whole number from -2147483648 "
                               "to 2147483647.")
                    .arg(quoted),
                QString(), true);
    return std::nullopt;
}

QString PlainDecimal(double value)
{
    if (value == 0) {
        return QStringLiteral("0"); // also for -0
    }
    // Fixed notation is long for tiny fractions; the shortest round trip keeps it exact.
    char digits[1100];
    const auto [end, error] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
    if (error != std::errc()) {
        return QString::number(value, 'g', 17);
    }
    return QString::fromLatin1(digits, end - digits);
}

frmAddContact* frmAddContact::Instance()
{
    return instance.data();
}

frmAddContact::frmAddContact()
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmAddContact"));
    setWindowTitle(QStringLiteral("Add New Contact"));
    setWindowIcon(ProgramIcon());
    setAttribute(Qt::WA_DeleteOnClose);

    auto* body = new QWidget(this);
    lblUIN = new QLabel(QStringLiteral("ICQ User Identification Number:"), body);
    lblUIN->setObjectName(QStringLiteral("lblUIN"));
    txtUIN = new QLineEdit(body);
    txtUIN->setObjectName(QStringLiteral("txtUIN"));
    lblUIN->setBuddy(txtUIN);
    cmdAdd = new QPushButton(QStringLiteral("&Add to List"), body);
    cmdAdd->setObjectName(QStringLiteral("cmdAdd"));

    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->addWidget(lblUIN);
    bodyLayout->addWidget(txtUIN);
    bodyLayout->addWidget(cmdAdd, 0, Qt::AlignRight);
    bodyLayout->addStretch(1);

    stBar = new PanelStatusBar(1, this);
    stBar->setObjectName(QStringLiteral("stBar"));
    stBar->setSizeGripEnabled(false);
    stBar->setFixedHeight(Twips(285));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(body, 1);
    layout->addWidget(stBar);

    connect(cmdAdd, &QPushButton::clicked, this, &frmAddContact::OnAdd);
    // Enter in the UIN box is the same as the button.
    connect(txtUIN, &QLineEdit::returnPressed, this, &frmAddContact::OnAdd);

    NameControlsForAccessibility(this);
    setFixedSize(Twips(4905), Twips(2265));
}

frmAddContact::~frmAddContact()
{
    // A newer dialog may already hold the pointer when a closed one is finally deleted, and it
    // must keep it.
    if (instance == this) {
        instance = nullptr;
    }
}

void frmAddContact::Open()
{
    if (instance) {
        return;
    }
    instance = new frmAddContact;
    instance->show();
    // Follows show(), because the frame has no size before the window system has framed the
    // window. 4905 by 2265 twips are 327 by 151 pixels.
    SetFixedOuterSize(instance, QSize(Twips(4905), Twips(2265)));
}

QString frmAddContact::StatusPanelText() const
{
    return stBar->PanelText(1);
}

void frmAddContact::OnAdd()
{
    if (!EnsureConnected()) {
        return;
    }
    const QString typed = txtUIN->text();
    if (!CheckedLatin1(typed, QStringLiteral("The UIN"))) {
        return;
    }
    const double value = LeadingNumber(typed);
    const std::optional<std::int32_t> uin = CheckedUin(value, typed);
    if (!uin) {
        return;
    }
    if (frmICQMain* main = frmICQMain::Instance()) {
        main->AppendContact(PlainDecimal(value), OFFLINE_IMAGE);
    }
    SendAddToList(*uin);
    stBar->SetPanelText(1, typed + QStringLiteral(" were added to the contact list"));
    txtUIN->clear();
}

void frmAddContact::closeEvent(QCloseEvent* event)
{
    // The window is discarded later; from now on the next opening makes a new one.
    if (instance == this) {
        instance = nullptr;
    }
    event->accept();
}
