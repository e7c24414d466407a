// ExpectedVisibility: what the plug-in must decide, restated on its own for the soak to hold
// the watcher to: the first decision hides on one absence; after that, hiding takes two
// absences in a row, and one presence shows the devices at once. Plain data; one thread.
#pragma once

namespace halsoak
{

struct ExpectedVisibility
{
    bool First = true;
    bool Visible = true;
    int AbsentInARow = 0;

    // One check's outcome (the companion found or not); returns the decision afterwards.
    bool Next(bool present)
    {
        if (present)
        {
            AbsentInARow = 0;
            Visible = true;
        }
        else
        {
            ++AbsentInARow;
            if (First || AbsentInARow >= 2)
                Visible = false;
        }
        First = false;
        return Visible;
    }

    // Whether more checks with the same outcome leave the decision as it is.
    bool Settled(bool present) const { return present ? Visible : !Visible; }
};

}  // namespace halsoak
