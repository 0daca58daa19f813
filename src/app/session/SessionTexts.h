#pragma once

#include <QCoreApplication>
#include <QString>

// Every sentence of the dictation controller that a user reads, in one place for review.
namespace murmo::texts {

inline QString accessibilityOffWarning()
{
    return QCoreApplication::translate(
        "Murmo", "Accessibility access is off. Murmo will copy text to clipboard until access is enabled.");
}

inline QString microphoneKeepsFailing()
{
    return QCoreApplication::translate(
        "Murmo", "The microphone keeps stopping, so Murmo ended the dictation. What it heard is kept.");
}

}  // namespace murmo::texts
