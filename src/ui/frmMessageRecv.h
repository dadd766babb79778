// The received-message window: every message that arrives, one after another, until closed.
#pragma once

#include <QPointer>
#include <QTextCharFormat>
#include <QWidget>

class QLabel;
class QStatusBar;
class QTextEdit;
struct MessageRecord;

// Teal, as the toolkit's colour value 0x808000 (low byte red, high byte blue).
inline constexpr int HEADER_COLOUR = 0x808000;

class frmMessageRecv : public QWidget
{
    Q_OBJECT

public:
    // The open window; opens a new, empty one when there is none.
    static frmMessageRecv* Open();
    static frmMessageRecv* Instance();

    void Show(const MessageRecord& message);
    QTextEdit* View() const { return rtfMessage; }
    QString StatusPanelText() const;

    ~frmMessageRecv() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    frmMessageRecv();

    // The view's insertion point and format, set the way a rich-text box's selection is.
    void ResetSelection();
    void SetColour(int colourValue);
    void SetItalic(bool on);
    void SetBold(bool on);
    void Insert(const QString& text);

    QTextEdit* rtfMessage = nullptr;
    QStatusBar* stBar = nullptr;
    QLabel* stBarPanel1 = nullptr;
    QTextCharFormat insertion;

    static QPointer<frmMessageRecv> instance;
};
