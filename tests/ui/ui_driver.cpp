/*
 * Reads and operates widgets for the UI tests, sending input through Qt Test's simulated events
 * rather than the system pointer.
 */
#include "ui_driver.h"

#include <QTextDocument>
#include <QtTest>

namespace ui_driver {

QString announcedName(const QWidget* widget) {
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    return QString();
}

QLabel* label(const QWidget* root, const QString& objectName) {
    auto* found = root->findChild<QLabel*>(objectName);
    // The warning names the missing label before a caller uses the null pointer.
    if (!found)
        qWarning("ui_driver: no label \"%s\"", qPrintable(objectName));
    return found;
}

void retype(QLineEdit* field, const QString& text) {
    QTest::mouseClick(field, Qt::LeftButton);
    // Select all, then Backspace, so the typed text replaces the old instead of joining it.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

void click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

QColor textColour(const QLabel* label) {
    // Uses the label's own foreground role, which need not be WindowText.
    return label->palette().color(label->foregroundRole());
}

QImage rendered(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QString toolTipShown(const QString& tip) {
    // Plain text skips the HTML parser, which would collapse its line breaks and spaces.
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

} // namespace ui_driver
