#pragma once

#include <QCoreApplication>
#include <QString>

// Every sentence of the recognition engines, the speech manager and the model catalog, download
// and storage that a user can read. The Whisper runtime below returns error codes; their
// sentences are in WhisperTexts.h.
namespace murmo::speech_texts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("Speech", text);
}

// --- engines and the speech manager ---
inline QString engineBuiltIn() { return tr("Built-in speech"); }
inline QString engineWhisper() { return tr("Whisper"); }
// What each engine is, on the engine cards of the setup and the Models pane.
inline QString engineBuiltInDescription()
{
    return tr("Speech recognition built into Murmo (PocketSphinx). Works at once with the installed language "
              "packages; no download needed, but rough: it gets many words wrong (about seven in ten on our "
              "tests). Choose Whisper for accurate text.");
}
inline QString engineBuiltInLegacyDescription() { return tr("The built-in recognizer's plain decoder. No download required."); }
inline QString engineWhisperDescription() { return tr("High accuracy on-device transcription. Multiple model sizes."); }
inline QString modelNotReady(const QString& engine) { return tr("%1 model is not ready. Download the model first.").arg(engine); }
inline QString modelNotReadyInstallPackage(const QString& engine, const QString& package, const QString& language)
{
    return tr("%1 model is not ready. Install the package \"%2\" for %3.").arg(engine, package, language);
}
inline QString modelNotReadyNoPackage(const QString& engine, const QString& language)
{
    return tr("%1 model is not ready, and no package brings %2 to it. Choose Whisper for this language.")
        .arg(engine, language);
}
inline QString modelNotAvailableYet(const QString& engine)
{
    return tr("%1 model is not available yet. Using built-in recognition.").arg(engine);
}
// The built-in recognizer takes the dictations of the engine the user chose, and why; shown in
// the menu, the Models pane and by the first dictation it takes.
inline QString standInForWhisperModel(const QString& builtIn, const QString& model)
{
    return tr("Dictating with %1: the Whisper model %2 is not downloaded. Download it in Settings, Models, or choose "
              "another engine there.")
        .arg(builtIn, model);
}
// The model is there but could not be loaded (the dictations that waited for it are recognised
// by the built-in recognizer instead).
inline QString standInForUnloadableWhisperModel(const QString& builtIn, const QString& model)
{
    return tr("Dictating with %1: the Whisper model %2 could not be loaded. Choose it again in Settings, Models, to "
              "retry, or download it anew.")
        .arg(builtIn, model);
}
inline QString standInWithoutWhisperModel(const QString& builtIn)
{
    return tr("Dictating with %1: no Whisper model is chosen. Choose one in Settings, Models.").arg(builtIn);
}
// The same three on the Models pane, under the engines and above the list of models.
inline QString standInForWhisperModelHere(const QString& builtIn, const QString& model)
{
    return tr("Dictating with %1: the Whisper model %2 is not downloaded. Download it below, or choose another "
              "engine above.")
        .arg(builtIn, model);
}
inline QString standInForUnloadableWhisperModelHere(const QString& builtIn, const QString& model)
{
    return tr("Dictating with %1: the Whisper model %2 could not be loaded. Choose it again below to retry, or "
              "download it anew.")
        .arg(builtIn, model);
}
inline QString standInWithoutWhisperModelHere(const QString& builtIn)
{
    return tr("Dictating with %1: no Whisper model is chosen. Choose one below.").arg(builtIn);
}
inline QString standIn(const QString& builtIn, const QString& reason)
{
    return tr("Dictating with %1: %2").arg(builtIn, reason);
}
inline QString languageUnsupportedByEngine(const QString& engine, const QString& language)
{
    return tr("%1 does not support recognition language %2.").arg(engine, language);
}
inline QString currentlyUnavailable() { return tr("Currently unavailable"); }
inline QString modelRatings(int speed, int accuracy) { return tr("Speed %1/5, Accuracy %2/5").arg(speed).arg(accuracy); }

// --- built-in recognizer ---
inline QString notAuthorized() { return tr("Speech recognition not authorized."); }
inline QString recognizerNotAvailable() { return tr("Speech recognizer is not available."); }
inline QString recognizerNotCreated() { return tr("Speech recognizer could not be created."); }
inline QString recognizerTemporarilyUnavailable() { return tr("Speech recognizer is temporarily unavailable."); }
inline QString builtInLanguageUnsupported(const QString& language)
{
    return tr("Built-in recognition does not support language %1.").arg(language);
}
inline QString languageNotAvailable(const QString& language) { return tr("Language %1 is not available.").arg(language); }
inline QString builtInModelUnavailable(const QString& locale)
{
    return tr("The built-in speech model is unavailable for %1.").arg(locale);
}

// --- Whisper engine ---
inline QString whisperNotDownloaded() { return tr("Whisper model not downloaded."); }
inline QString whisperInitializationFailed() { return tr("Failed to initialize Whisper runtime for this model on this device."); }
inline QString whisperLoadTimedOut() { return tr("Whisper runtime loading timed out."); }
inline QString whisperFailedToInitialize() { return tr("Whisper runtime failed to initialize."); }
inline QString whisperLanguageUnsupported(const QString& language)
{
    return tr("Whisper does not support language %1.").arg(language);
}

// --- model storage and download ---
inline QString noDownloadSource() { return tr("No download source configured for this model."); }
inline QString notEnoughSpace(const QString& needed) { return tr("Not enough disk space. Need %1.").arg(needed); }
inline QString nothingListed() { return tr("No files found in model repository."); }
// Why something in the models folder is not used; Murmo leaves it as it is.
inline QString notInAModelFolder() { return tr("not inside a model's folder, so Murmo does not use it"); }
inline QString notAKnownModel() { return tr("no model Murmo offers has this name"); }
// A link in a model folder to a model file elsewhere: nothing in the models folder is followed.
inline QString modelFileIsALink(const QString& file)
{
    return tr("The Whisper model file %1 is a link; Murmo uses only a model file placed in the folder itself.").arg(file);
}
// A model file placed by hand in the folder of another model of the catalog.
inline QString modelOfAnotherSize(const QString& file, const QString& found, const QString& folderModel,
                                  const QString& itsFolder)
{
    return tr("The Whisper model file %1 holds the %2 model, not %3; its place is the folder %4.")
        .arg(file, found, folderModel, itsFolder);
}
// ...or a model of no size Murmo offers; `differences` lists what its header says against what
// the folder's model has ("n_text_layer 2, not 6").
inline QString modelOfOtherDimensions(const QString& file, const QString& folderModel, const QString& differences)
{
    return tr("The Whisper model file %1 is not the %2 model: its header gives %3.").arg(file, folderModel, differences);
}
inline QString dimensionDifference(const QString& name, int found, int expected)
{
    return tr("%1 %2, not %3").arg(name).arg(found).arg(expected);
}
inline QString leftAloneInModelsFolder(const QString& path, const QString& reason)
{
    return tr("Not used, left as it is: %1 (%2)").arg(path, reason);
}
inline QString deleteIncomplete() { return tr("Could not fully delete model files. Restart to retry."); }
inline QString repositoryNotFound(const QString& repo)
{
    return tr("Model repository '%1' was not found on Hugging Face.").arg(repo);
}
inline QString hubHttpStatus(int status) { return tr("Hugging Face API returned HTTP %1.").arg(status); }
inline QString fileHttpStatus(int status) { return tr("Failed to download (HTTP %1)").arg(status); }
inline QString unreadableListing(const QString& reason)
{
    return tr("Could not read the model hub's list of files (%1). Try again later.").arg(reason);
}
// The reasons unreadableListing() gives.
inline QString listingNotJson() { return tr("the answer is not valid JSON"); }
inline QString listingNotAList() { return tr("expected a list of files"); }
inline QString listingPageTooLarge(int megabytes) { return tr("a page is larger than %1 MB").arg(megabytes); }
inline QString listingTooLarge() { return tr("the listed sizes add up to more than any disk holds"); }
inline QString unexpectedResponse() { return tr("The model hub sent an unexpected response. Try again later."); }
inline QString invalidHubAddress() { return tr("The model hub address is not valid. Check the MURMO_MODEL_HUB_BASE setting."); }
inline QString hubAddressInvalid(const QString& address)
{
    return tr("The model hub address \"%1\" is not a valid web address.").arg(address);
}
inline QString hubAddressNotAllowed(const QString& address)
{
    return tr("The model hub address \"%1\" is not allowed: use an https address "
              "(plain http only for this computer).")
        .arg(address);
}
inline QString unsafePath(const QString& path)
{
    return tr("The model repository lists a file with an unsafe path (\"%1\"); nothing was kept.").arg(path);
}
inline QString refusedRedirect(const QString& address)
{
    return tr("The model hub redirected to an address that is not allowed (%1).").arg(address);
}
inline QString foreignPage(const QString& address)
{
    return tr("The model hub pointed the file list to another address (%1).").arg(address);
}
inline QString incompleteFile(const QString& name, qint64 got, qint64 expected)
{
    return tr("The download of %1 was incomplete (%2 of %3 bytes). Try again.").arg(name).arg(got).arg(expected);
}
// A model file could not be saved; `reason` is the file system's own.
inline QString modelFolderNotCreated(const QString& file, const QString& reason)
{
    return tr("Could not create the folder for %1: %2. Check that the disk has space and is writable.")
        .arg(file, reason);
}
inline QString modelFileNotWritten(const QString& file, const QString& reason)
{
    return tr("Could not write %1: %2. Check that the disk has space and is writable.").arg(file, reason);
}
inline QString modelFileNotPutInPlace(const QString& file, const QString& reason)
{
    return tr("Could not put %1 in place: %2. Check that the disk has space and is writable.").arg(file, reason);
}
// A file of the download's name is already in a model folder Murmo did not make: the user's,
// and never replaced.
inline QString modelFileInTheWay(const QString& file, const QString& folder)
{
    return tr("%1 is already in %2 and Murmo did not put it there, so it is left as it is. Move it elsewhere, "
              "then download again.")
        .arg(file, folder);
}
inline QString modelFolderNotFinished(const QString& reason)
{
    return tr("Could not finish the model folder: %1. Check that the disk has space and is writable.").arg(reason);
}
inline QString hubStoppedResponding()
{
    return tr("The model hub stopped responding. Check your internet connection and try again.");
}
inline QString hubUnreachable(const QString& detail)
{
    return tr("Could not reach the model hub (%1). Check your internet connection and try again.").arg(detail);
}
inline QString hubNotVerified(const QString& detail)
{
    return tr("The model hub's secure connection could not be verified (%1).").arg(detail);
}
inline QString hubConnectionLost() { return tr("The connection to the model hub was lost. Try again."); }
inline QString hubRedirectedBadly() { return tr("The model hub redirected the download to an unsafe address."); }
inline QString hubRedirectLoop()
{
    return tr("The model hub kept redirecting the download without reaching the file (a redirect loop). Try again "
              "later.");
}
inline QString listingPagesEndless(int pages) { return tr("the list went on for more than %1 pages").arg(pages); }
inline QString fileLargerThanListed(const QString& name, qint64 listed)
{
    return tr("The model hub sent more of %1 than the %2 bytes it listed, so the download was stopped. Try again "
              "later.")
        .arg(name)
        .arg(listed);
}
inline QString downloadedModelNotUsable(const QString& reason)
{
    return tr("The downloaded file is not a model Murmo can use (%1). It was removed; try again later.").arg(reason);
}
inline QString downloadFailed(const QString& detail) { return tr("The download failed (%1). Try again.").arg(detail); }

}  // namespace murmo::speech_texts

