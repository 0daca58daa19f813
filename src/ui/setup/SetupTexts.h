#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// Every sentence of the first-run setup, in one place so the wording can be reviewed.
namespace murmo::setuptexts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("Setup", text);
}

// --- flow ---
inline QString getStarted() { return tr("Get started"); }
inline QString continueTitle() { return tr("Continue"); }
inline QString selectModel() { return tr("Select a model"); }
inline QString downloading() { return tr("Downloading..."); }
inline QString back() { return tr("Back"); }

// --- welcome ---
inline QString welcomeWindowTitle() { return tr("Welcome to Murmo"); }
inline QString welcomeTitle() { return tr("Say it, and Murmo writes it."); }
inline QString featureInstant() { return tr("Turn speech into text instantly"); }
inline QString featureAnywhere() { return tr("Dictate anything, insert anywhere"); }
inline QString featureNotes() { return tr("Local notes and usage insights"); }
inline QString featurePrivate() { return tr("Private, on-device dictation"); }

// --- permissions ---
inline QString permissionGranted() { return tr("Permission granted"); }
inline QString microphoneTitle() { return tr("Microphone access"); }
inline QString microphoneDescription() { return tr("Murmo needs access to your microphone to capture audio."); }
inline QString microphoneButton() { return tr("Grant microphone access"); }
inline QString speechTitle() { return tr("Speech recognition"); }
inline QString speechDescription() { return tr("Murmo needs speech recognition to convert your\nvoice to text."); }
inline QString speechButton() { return tr("Enable speech recognition"); }
inline QString accessibilityTitle() { return tr("Accessibility access"); }
inline QString accessibilityDescription()
{
    return tr("Murmo needs accessibility access to insert your transcribed text into other applications.");
}
inline QString accessibilityButton() { return tr("Grant accessibility access"); }

// The four numbered steps, for the settings program of the running desktop (its name; the page
// where assistive technologies are switched on is called Accessibility on each of them).
inline QStringList accessibilitySteps(const QString& settingsName)
{
    return {tr("Click Grant accessibility access below."),
            tr("Murmo switches on assistive technologies, and %1 opens at Accessibility.").arg(settingsName),
            tr("If access stays off, turn on assistive technologies there."),
            tr("Log out and back in if Murmo still cannot reach other applications.")};
}
// The steps where Murmo knows no settings program for the desktop.
inline QStringList accessibilityStepsWithoutSettings()
{
    return {tr("Click Grant accessibility access below."),
            tr("Murmo switches on assistive technologies for this session."),
            tr("If access stays off, make sure the at-spi2-core package is installed."),
            tr("Log out and back in if Murmo still cannot reach other applications.")};
}
inline QString gnomeSettings() { return tr("Settings"); }
inline QString kdeSettings() { return tr("System Settings"); }
inline QString xfceSettings() { return tr("Accessibility settings"); }
// --- engine and model ---
inline QString engineTitle() { return tr("Choose your model"); }
inline QString engineSubtitle() { return tr("Select the model Murmo uses to process your speech."); }
// What each engine offers on this computer, under its card.
inline QString builtInInstalled(const QString& languages) { return tr("Installed here: %1").arg(languages); }
inline QString builtInNothingInstalled()
{
    return tr("No language is installed yet: install the package pocketsphinx-en-us.");
}
inline QString whisperRecommended(const QString& model, const QString& size)
{
    return tr("Recommended for this computer: %1 (%2 download)").arg(model, size);
}
inline QString whisperNoRoom() { return tr("Not enough free disk space for a Whisper model here."); }
inline QString downloadTitle() { return tr("Download a model"); }
inline QString downloadSubtitle()
{
    return tr("Choose a model to download. The recommended model works best for most users.");
}
inline QString recommendedBadge() { return tr("Recommended for your device"); }
inline QString freeSpace(const QString& size) { return tr("%1 free on this computer").arg(size); }

// --- trial dictation ---
inline QString sampleSentence() { return tr("Let's reschedule our appointment for Tuesday at 3 PM."); }
inline QString trialPrompt() { return tr("Try: %1").arg(sampleSentence()); }
inline QString trialTitle() { return tr("Try your first Murmo"); }
inline QString readyTitle() { return tr("Murmo is ready"); }
inline QString readySubtitle() { return tr("Your setup is complete. Continue to get started!"); }
// The hint row around the key cap: "Hold the dictation key [Right Ctrl] or tap Record and start speaking."
inline QString holdHintBefore() { return tr("Hold the dictation key"); }
inline QString holdHintAfter() { return tr("or tap Record and start speaking."); }
inline QString toggleHintBefore() { return tr("Press the dictation key"); }
inline QString toggleHintAfter() { return tr("with Ctrl, or tap Record and start speaking."); }
inline QString tapRecordHint() { return tr("Tap Record and start speaking."); }
// No key monitor works in this session; `problem` says why and what to do instead.
inline QString tapRecordWithoutKey(const QString& problem)
{
    return tr("Tap Record and start speaking.\n\n%1").arg(problem);
}
inline QString keyFn() { return tr("Fn"); }
inline QString keyRightCtrl() { return tr("Right Ctrl"); }
inline QString record() { return tr("Record"); }
inline QString stop() { return tr("Stop"); }
inline QString skip() { return tr("Skip"); }

inline QString listening() { return tr("Listening..."); }
inline QString finishing() { return tr("Finishing transcription..."); }
inline QString polishing() { return tr("Polishing transcription..."); }
// The chosen engine loads its model before the first take can start (Whisper takes seconds).
inline QString preparingEngine() { return tr("Getting the speech model ready..."); }
inline QString stillPreparing() { return tr("Murmo was still getting the speech model ready. Try again in a moment."); }
inline QString readyAnywhere() { return tr("Ready to use anywhere."); }
inline QString microphoneStillNeeded() { return tr("Microphone access is still needed."); }
inline QString speechStillNeeded() { return tr("Speech recognition is still needed."); }
inline QString couldNotStartRecognition() { return tr("Murmo could not start speech recognition."); }
inline QString couldNotStartMicrophone() { return tr("Murmo could not start the selected microphone."); }
inline QString couldNotStartTranscription() { return tr("Murmo could not start transcription."); }
inline QString nothingCaptured() { return tr("Nothing was captured. Try the sample sentence again."); }

}  // namespace murmo::setuptexts
