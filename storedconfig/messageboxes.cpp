/*
 * Routes every Show call to one process-wide presenter. Until one is installed, a fallback prints
 * the title and text to standard error.
 */
#include "messageboxes.h"

#include <cstdio>

namespace MessageBoxes {
namespace {

class StandardErrorPresenter final : public Presenter
{
public:
    Answer present(const QString& text, Icon, Buttons buttons) override
    {
        std::fprintf(stderr, "%s: %s\n", Title.toLocal8Bit().constData(),
                     text.toLocal8Bit().constData());
        // With nobody to answer, a yes/no question is declined, so callers take their No branch.
        return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
    }
};

StandardErrorPresenter standardError;
Presenter* current = &standardError;

} // namespace

Answer Show(const QString& text, Icon icon, Buttons buttons)
{
    return current->present(text, icon, buttons);
}

void SetPresenter(Presenter* presenter)
{
    current = presenter ? presenter : &standardError;
}

} // namespace MessageBoxes
