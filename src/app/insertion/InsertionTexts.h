#pragma once

#include "platform/input/InputInjector.h"

#include <QCoreApplication>
#include <QString>

// Every sentence text insertion shows, in one place for review.
namespace murmo::insertion_texts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("Insertion", text);
}

inline QString clipboardNoticeTitle() { return tr("Text Copied"); }
// The notice names the keys that paste where the text was going.
inline QString clipboardNoticeBody(PasteChord chord = PasteChord::ctrlV)
{
    switch (chord) {
    case PasteChord::ctrlShiftV:
        return tr("Text has been copied to clipboard. Press Ctrl+Shift+V to paste.");
    case PasteChord::shiftInsert:
        return tr("Text has been copied to clipboard. Press Shift+Insert to paste.");
    case PasteChord::ctrlV:
        break;
    }
    return tr("Text has been copied to clipboard. Press Ctrl+V to paste.");
}

}  // namespace murmo::insertion_texts
