// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up baseline: a bare Qt Widgets program that shows two windows, a plain window and a
// small dialog with a label, a text box and a button, and ends once both have painted, by the
// same hook the client uses under measurement.
#include "ui/app/modMainExitWhenShown.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Window"));
    window.resize(608, 448);
    window.show();

    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Dialog"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Name")));
    layout->addWidget(new QLineEdit);
    layout->addWidget(new QPushButton(QStringLiteral("OK")));
    dialog.show();

    ExitWhenShownIfAsked();
    return QApplication::exec();
}
