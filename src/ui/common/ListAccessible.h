#pragma once

namespace murmo {

// Qt Quick tells a screen reader the rows of a list view in the order the view happened to make
// them, not in the order they are shown: a menu opened at its chosen row, or a list refilled
// around its selection, made those rows first, and a screen reader read the options out of order
// and counted the top note as the last. From this call on, every list view whose `Accessible`
// role is a list tells its rows top to bottom, as the screen shows them. Once per process, before
// the first window loads.
void readListsInScreenOrder();

}  // namespace murmo
