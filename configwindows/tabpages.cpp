/*
 * Builds a QTabBar over a grid of stacked pages, one per Tab, and keeps only the chosen page
 * visible and enabled. The bar's currentChanged signal drives show. select also calls show
 * directly, because setCurrentIndex on the index already current emits nothing. build calls
 * show(0) itself because the connection is made after the tabs are added.
 */
#include "tabpages.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QTabBar>

using namespace Qt::StringLiterals;

void TabPages::build(QWidget* window, QBoxLayout* layout, const QList<Tab>& tabs)
{
    m_bar = new QTabBar(window);
    m_bar->setObjectName(u"tbsOptions"_s);
    m_bar->setFocusPolicy(Qt::NoFocus);
    m_bar->setExpanding(false);
    layout->addWidget(m_bar);

    auto* pages = new QWidget(window);
    auto* pagesLayout = new QGridLayout(pages);
    pagesLayout->setContentsMargins(0, 0, 0, 0);
    for (const Tab& tab : tabs) {
        const int i = m_bar->addTab(tab.caption);
        m_bar->setTabToolTip(i, tab.toolTip);
        m_bar->setTabData(i, tab.key);
        auto* page = new QWidget(pages);
        page->setObjectName(u"picOptions"_s + QString::number(i));
        QSizePolicy policy = page->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        page->setSizePolicy(policy);
        // Every page goes into cell 0,0 of one grid, so the pages overlap, and with retained size
        // a hidden page still counts toward the grid's size.
        pagesLayout->addWidget(page, 0, 0);
        new QVBoxLayout(page);
        m_pages.append(page);
    }
    layout->addWidget(pages);

    QObject::connect(m_bar, &QTabBar::currentChanged, pages, [this](int index) { show(index); });
    show(0);
}

int TabPages::current() const
{
    return m_bar->currentIndex();
}

void TabPages::select(int index)
{
    m_bar->setCurrentIndex(index);
    show(index);
}

void TabPages::next()
{
    // Wraps around: with three tabs, index 2 selects (2 + 1) % 3 = 0.
    select((current() + 1) % m_bar->count());
}

void TabPages::show(int index)
{
    for (qsizetype i = 0; i < m_pages.size(); ++i) {
        m_pages[i]->setVisible(i == index);
        m_pages[i]->setEnabled(i == index);
    }
}
