#pragma once

// Drives widgets the way a user or an assistive-technology client does: controls are found by the
// name they announce, text is typed key by key and buttons are clicked with the mouse.

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QString>
#include <QWidget>

namespace ui_driver {

// The name assistive technology hears for widget: its accessible name, else a button's text.
QString announcedName(const QWidget* widget);

// Every visible widget of type T under root announcing name, in creation order.
template <typename T> QList<T*> findAll(const QWidget* root, const QString& name) {
    QList<T*> found;
    for (T* widget : root->findChildren<T*>()) {
        if (widget->isVisibleTo(root) && announcedName(widget) == name)
            found.append(widget);
    }
    return found;
}

// The one visible widget of type T under root announcing name; null (and a warning) otherwise.
template <typename T> T* find(const QWidget* root, const QString& name) {
    const QList<T*> found = findAll<T>(root, name);
    if (found.size() != 1)
        qWarning("ui_driver: %lld widgets named \"%s\"", qint64(found.size()), qPrintable(name));
    return found.size() == 1 ? found.first() : nullptr;
}

// The label under root with the given object name.
QLabel* label(const QWidget* root, const QString& objectName);

// Clicks into field, removes its text with the keyboard and types text key by key.
void retype(QLineEdit* field, const QString& text);
// Clicks button in its middle.
void click(QAbstractButton* button);

// The colour a label's text is drawn in.
QColor textColour(const QLabel* label);
// What widget draws, as an image of its own size.
QImage rendered(QWidget* widget);

// What a tooltip of this text shows to the eye: Qt draws text that looks like markup as rich
// text.
QString toolTipShown(const QString& tip);

} // namespace ui_driver
