// The add-contact dialog, and the checks that the two dialogs apply to what the user typed.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

class PanelStatusBar;
class QLabel;
class QLineEdit;
class QPushButton;

class frmAddContact : public QWidget
{
    Q_OBJECT

public:
    // Opens the dialog; an open one is left as it is.
    static void Open();
    static frmAddContact* Instance();

    QString StatusPanelText() const;

    ~frmAddContact() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    frmAddContact();

    void OnAdd();

    QLabel* lblUIN = nullptr;
    QLineEdit* txtUIN = nullptr;
    QPushButton* cmdAdd = nullptr;
    PanelStatusBar* stBar = nullptr;

    static QPointer<frmAddContact> instance;
};

// --- shared by the two dialogs ---
// A window that the user cannot resize, at this outer size.
void SetFixedOuterSize(QWidget* window, QSize outer);

// Each shows why it refuses in a message box and returns false (or nothing).
bool EnsureConnected();
// The text one byte per character; fieldName starts the prompt ("The UIN", "The message").
std::optional<std::string> CheckedLatin1(const QString& text, const QString& fieldName);
// The typed UIN rounded halves to even, when it fits a signed 32-bit value.
std::optional<std::int32_t> CheckedUin(double typed, const QString& typedText);

// A number as plain decimal text: no exponent, no trailing zeros.
QString PlainDecimal(double value);
