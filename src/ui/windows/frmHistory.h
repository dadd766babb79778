// SPDX-License-Identifier: GPL-3.0-or-later
// Contacts > History: a search through every conversation. Each hit shows its contact, its
// time and the words around the match; opening one shows its conversation at that message.
#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

class frmHistory final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int MAX_HITS = 500;

    // Opens the window; an open one comes to the front.
    static frmHistory* Open();
    static frmHistory* Instance();

    void Search(const QString& words);
    QTreeWidget* Hits() const { return lvwHits; }
    QLineEdit* SearchBox() const { return txtSearch; }
    // The conversation of the hit, at its message.
    void OpenHit(QTreeWidgetItem* hit);

    ~frmHistory() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    frmHistory();

    QLineEdit* txtSearch = nullptr;
    QTreeWidget* lvwHits = nullptr;
    QLabel* lblHits = nullptr;

    static QPointer<frmHistory> instance;
};
