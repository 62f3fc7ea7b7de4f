#pragma once

#include <QList>
#include <QString>

class QBoxLayout;
class QTabBar;
class QWidget;

// A tab strip (tbsOptions) over pages (picOptions0, picOptions1, ...) that lie
// on top of each other: the page of the chosen tab is shown and enabled, the
// others are hidden and disabled but keep their room, so that the window does
// not change size with the tab. Each page has a vertical layout.
class TabPages
{
public:
    struct Tab
    {
        QString caption;
        QString toolTip;
        QString key = {}; // kept as the tab's data
    };

    // Adds the strip and the pages to `layout`; the first tab is chosen.
    void build(QWidget* window, QBoxLayout* layout, const QList<Tab>& tabs);

    QWidget* page(int index) const { return m_pages.at(index); }
    int current() const;
    // Chooses the tab and shows its page.
    void select(int index);
    // The next tab, and after the last the first.
    void next();

private:
    void show(int index);

    QTabBar* m_bar = nullptr;
    QList<QWidget*> m_pages;
};
