// The installer's fixed English texts (never translated) and the names of a
// patch package's manifests and archive tool. Texts ending in ": " or
// starting with a blank are completed by a name the caller appends; those
// with %s and %d are wide printf-style formats (FormatWide); every text is
// a literal, so data() is NUL-terminated.
#pragma once

#include <string>
#include <string_view>

namespace PatcherText {

// Button captions; the main window's own description names its two buttons with these same words.
inline constexpr std::u16string_view kApplyUpdate = u"Apply Update";
inline constexpr std::u16string_view kCancel = u"Cancel";
inline constexpr std::u16string_view kExit = u"Exit";
inline constexpr std::u16string_view kReallyCancel = u"Do you really want to cancel?";
// The adjacent literals join into one text, and its two embedded line breaks split it into three
// lines wherever it is shown.
inline constexpr std::u16string_view kCancelAfterInstall =
    u"Warning: One or more patches have been successfully installed cancelling now will not revert "
    u"these changes.\n"
    u"Furthermore the asset database will still need to be updated before Velmar can be played.\n"
    u"Are you sure you want to cancel?";
inline constexpr std::u16string_view kCancelling = u"Cancelling patch process...";
// A text ending in ": " is a prefix. The caller appends a name or URL, as patch_catalogue.cpp does
// with kCannotStorePatch + destination.
inline constexpr std::u16string_view kCannotStorePatch =
    u"Unable to open the patch file for writing: ";
inline constexpr std::u16string_view kCannotDownloadPatch = u"Unable to download patch file: ";
inline constexpr std::u16string_view kNoPatchServer = u"Unable to connect to any patch servers.";
inline constexpr std::u16string_view kCannotCreateDirectory = u"Could not create the directory: ";
inline constexpr std::u16string_view kCannotDelete = u"Could not delete: ";
inline constexpr std::u16string_view kAlreadyRemoved = u"File seems to have been removed already: ";
inline constexpr std::u16string_view kCannotCopy = u"Could not copy the file: ";
inline constexpr std::u16string_view kChecksumFailed =
    u"Failed to compute the checksum for existing file: ";
inline constexpr std::u16string_view kAlreadyPatched =
    u"Existing file appears to have been patched already: ";
inline constexpr std::u16string_view kFileDamaged =
    u"Existing file is damaged and cannot be patched: ";
// The same prefix style, completed by the failed command.
inline constexpr std::u16string_view kPatchCommandFailed = u"Failed patch command: ";
inline constexpr std::u16string_view kToolMissingArguments =
    u"Not enough Argument Specified to patch the file";
// A wide printf-style format for FormatWide: its %s takes the data file's name.
inline constexpr std::u16string_view kToolCannotOpenData =
    u"Could not open data file %s for reading.";
// Its arguments come in the order of the placeholders: the error number first, then the file name.
// Passing them the other way round mismatches the %d and %s conversions.
inline constexpr std::u16string_view kToolUnknownError =
    u"An unknown error (%d) occurred while patching file %s";
inline constexpr std::u16string_view kToolCannotOpenPatch =
    u"Could not open patch file %s for reading.";
inline constexpr std::u16string_view kToolCannotOpenOutput =
    u"Could not open output file for writing.";
inline constexpr std::u16string_view kToolContentMismatch =
    u"Failed to patch %s, file contents do not match";
// kCouldNotOpen and kForReading frame one name: kCouldNotOpen, then the name, then kForReading,
// which starts with a blank so it joins the name with a space.
inline constexpr std::u16string_view kCouldNotOpen = u"Could not open: ";
inline constexpr std::u16string_view kForReading = u" for reading. The file might not be present";
// Both backup texts take the file name through their single %s.
inline constexpr std::u16string_view kBackupFailed = u"Failed to create backup of file %s";
inline constexpr std::u16string_view kRestoreFailed = u"Failed to restore backup file %s";
inline constexpr std::u16string_view kPatchOperationFailed = u"Patch operation failed";
// Starts with two line breaks so it can follow another message as a separate paragraph.
inline constexpr std::u16string_view kRetryOrCancel =
    u"\n\nWould you like to retry the operation or cancel the patching attempt?";

// Names of the manifest files inside a package. They must match what packages actually contain, so
// renaming one breaks reading every existing package.
inline constexpr std::u16string_view kPatchParamsFile = u"patchParams.txt";
inline constexpr std::u16string_view kDeletedFilesFile = u"deletedFiles.txt";
inline constexpr std::u16string_view kAddedFilesFile = u"addedFiles.txt";
inline constexpr std::u16string_view kPatchedFilesFile = u"patchedFiles.txt";
// Includes the leading dot so it can be appended directly to a base name.
inline constexpr std::u16string_view kArchiveExtension = u".na";
inline constexpr std::u16string_view kArchiveTool = u"NAConverter.exe";

}  // namespace PatcherText

// Texts of this installer's own checks, in the same style.
namespace PatcherText {

// The second block reopens the same namespace. Its names share one scope with the first block, so
// they must stay distinct from it.
inline constexpr std::u16string_view kPathOutsideFolder =
    u"Refused a manifest path that leads outside its folder: ";
inline constexpr std::u16string_view kAddedChecksumMismatch =
    u"Copied file does not have the checksum the patch expects: ";
inline constexpr std::u16string_view kPatchedChecksumMismatch =
    u"Patched file does not have the checksum the patch expects: ";
// A prefix like the others; the caller appends the manifest's name.
inline constexpr std::u16string_view kIncompleteRecord = u"Ignored an incomplete last record in: ";
inline constexpr std::u16string_view kCommitMarkerFailed =
    u"Could not record that the patch is being committed: ";

}  // namespace PatcherText
