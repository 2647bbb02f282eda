// Recovery from an interrupted patch run: the ".pbk" files the engine leaves
// behind (the protocol is written out in patch_engine.h) are enough to bring
// the install back to where the run started, or, when the run had left its
// commit marker, to finish that commit.
//
// Roll forward ("~pcommit.pbk" present): partial files, "unins000_temp.dat",
// backups and created-file markers are deleted; the commit marker goes last.
// Roll back (no marker): partial files and "unins000_temp.dat" are deleted;
// every "<file>.pbk" is renamed over <file> (one step, so <file> is never
// missing); every "<name>.~pnew.pbk" takes <name> with it (files first, then
// the folders the run created, deepest first).
// Each step leaves the leftovers of the steps after it in place, so a
// recovery that is itself interrupted is finished by running it again.
#pragma once

#include <string>

enum class RecoveryOutcome {
    kNothingFound,   // no leftovers: the install is as the last run left it
    kRolledBack,     // the install is as it was before the interrupted run
    kRolledForward,  // the interrupted run's commit has been finished
    kFailed,         // a leftover could not be settled (each one is sent at level 3)
};

// Settles the leftovers below installFolder. The patch engine runs it before
// it applies a patch; a search that deletes old backups must run it first, or
// it would delete the only copy of a file that an interrupted run replaced.
RecoveryOutcome RecoverInterruptedPatch(const std::u16string& installFolder);
