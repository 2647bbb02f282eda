// The compiler's entries: its command line (behind VelmarUtil's "compile")
// and the two calls that compile one source file into a ".gsl" library.
#pragma once

namespace GSCompiler {
class CompileLog;
class IncludePathList;
}  // namespace GSCompiler

// argv[0] names the program (its file name appears in the usage text); the
// options and the source file follow from argv[1] on:
//   -s silent, -b<file> append the log to a file, -p<folder> output folder,
//   -i<folder> include location, -d print the manual and stop; -c, -t, -l
//   and -o<file> are accepted and change nothing.
// Returns the compile's error result (0 on success), 1 after the usage text
// and 0 after the manual. The log goes to standard output unless silent.
int ScriptCompilerMain(int argc, char** argv);

// Compiles sourcePath, searching its own folder and then the given locations
// (the process-wide include list is replaced by these and keeps them), and
// writes "<name without extension>.gsl" into outputFolder (null: the
// source's folder). 0 on success, else the error result or 1.
int CompileScriptFile(const char* sourcePath, const char* outputFolder,
                      const GSCompiler::IncludePathList& includes, GSCompiler::CompileLog* log);

// Compiles sourcePath as given with the process-wide include list as the
// caller left it and writes the library to outputPath when one is given.
// 0 on success; 1 without a source path. spare has no effect.
int CompileScriptToLibrary(const char* sourcePath, const char* outputPath,
                           GSCompiler::CompileLog* log, int spare);

// The language manual that "-d" prints.
extern const char* const kVezeZedoveManual;
