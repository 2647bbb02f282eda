// The VezeZedove manual that the compiler's "-d" switch prints.
#include "script/compiler/compiler_main.h"

// Raw string literal with the delimiter MANUAL, so the quotes, backslashes and escapes such as \n
// and \0 in the text appear exactly as typed and are not interpreted. The text runs from the title
// line, with no leading newline, to the newline before )MANUAL", so it must never contain that
// closing sequence. Section 11 repeats values that library_writer.h defines: the magic number
// 0xF762575D equals kLibraryMagic, and version 1.02 is the value kLibraryVersionBits encodes. If
// those constants change, this text has to change with them.
const char* const kVezeZedoveManual = R"MANUAL(VezeZedove language and compiler manual
=========================================

VezeZedove is the script language of the game's assets. A source file (.gs,
or its encoded form .gse) compiles into one library (.gsl) that the game's
script runtime loads, links and runs.


1. Comments
-----------
  // to the end of the line
  /* across lines */       Block comments do not nest; a "//" or "/*"
                           inside a comment has no effect. A file that ends
                           inside a block comment simply ends there.


2. Keywords
-----------
  break case continue default else for goto if null return switch while
  and or true false void bool int float string object class include define
  static public native final thread game secured size isclass copy me new
  cast wait on

Keywords are lower case; Break, IF and True are ordinary identifiers.


3. Identifiers
--------------
A letter or underscore followed by letters, digits and underscores. Names are
case-sensitive. A name that merely begins with a keyword (breaks, iffy) is an
identifier.


4. Constants
------------
  123         decimal integer; a leading zero means nothing special (0777 is
              seven hundred and seventy-seven); no suffixes (12L is 12 and L)
  0x1F        hexadecimal integer; values beyond 2147483647 saturate there
  1.5  .5  1.  1.5f  5.f
              real (32-bit float); the optional suffix is a lower-case f;
              there is no exponent: 1e3 is the number 1 and the name e3
  'a'         character: the value of its first character (-128 to 127);
              'ab' is 97
  "text"      string; may span lines
  true false  bool
  null        the empty object reference

Escapes in characters and strings: \n \t \v \r \f \b \a \\ \' \" and \0,
which ends the text; a backslash before any other character stands for that
character. An optional L before the quote is accepted and ignored.


5. Types
--------
  void bool int float string object
  ClassName             an object of that class (or a class derived from it)
  type[]                an array of the type: int[], string[], ClassName[]

Strings, objects and arrays are handles counted by reference; null is a valid
value of each. Conversions between int, float and bool happen where a value
is assigned or passed; other conversions need a cast.


6. Operators
------------
From the tightest binding to the loosest:

  postfix     a[i]  a[i,j]  a[i,]  a[,j]  f(args)  o.member  o.f(args)
              x++  x--  o.size()  o.isclass(Class)  a.copy(b)
  unary       ++x  --x  +x  -x  ~x  !x
  casts       (int)x  (float)x  (string[])x ...   basic types only;
              cast<ClassName>x  cast<int[]>x       any type
  multiply    *  /  %
  add         +  -
  shift       <<  >>
  relation    <  >  <=  >=
  equality    ==  !=
  bitwise     &   then  ^   then  |
  logical     and   then  or
  assignment  =            (right to left: a = b = c)
  comma       a, b         (evaluates both, the value is b)

The logical operators are spelled and and or: && is two & and || two |.
The left side of an assignment must be a variable, member, element or other
unary expression: a + b = c is an error. a[i,j] is the part of a string or
array from i up to j; a missing bound means the start or the end.

  new ClassName()            a new object
  new int[10]                a new array of ten ints
  new ClassName[n]           a new array of n object references


7. Files, classes and members
-----------------------------
A file holds, in this order, any number of include directives and then one
or more class declarations:

  include "other.gs"

  [specifiers] class Name [isclass Base, Base2] { members };

The semicolon after a class's closing brace is required. Members are
variables, function definitions and function prototypes, each optionally
preceded by specifiers:

  int count = 3, limit;               variables (initial values are
                                      expressions without = or comma)
  int Add(int a, int b) { return a + b; }      a definition: no semicolon
  void Run(void);                               a prototype: semicolon
  native string Name();                         a native function

Specifiers: public native final thread static game secured define.
A thread function runs as a script thread of its object; native functions
are provided by the program; static members belong to the class.

An included file is compiled first, once per compile, whatever folder or
case it is named with; its classes are then known to the including file.


8. Statements and control flow
------------------------------
  { statements }                      block
  type name = value;                  local variables
  expression;                         expression statement
  ;                                   empty statement
  if (cond) statement [else statement]       an else belongs to the
                                             nearest if without one
  while (cond) statement
  for (init; cond; step) statement    each part may be empty
  switch (value) { case 1: ... default: ... }
  break;  continue;  return [value];
  label:  ...  goto label;
  wait() {                            waits for a message to the object
    on "Major", "Minor": statement
    on "Major", "Minor", msg: statement     msg receives the message
  }


9. Grammar (summary)
--------------------
  program      = { include } class { class }
  include      = "include" STRING
  class        = [specifiers] "class" name ["isclass" name {"," name}]
                 "{" {member} "}" ";"
  member       = [specifiers] (variables | function | prototype)
  variables    = type declarator {"," declarator} ";"
  declarator   = name ["=" value-expression]
  function     = type name "(" [params | "void"] ")" block
  prototype    = type name "(" [params | "void"] ")" ";"
  params       = type name {"," type name}
  type         = basic-type ["[]"] | name ["[]"]
  basic-type   = "void" | "bool" | "int" | "float" | "string" | "object"
  statement    = variables | labelled | block | expression-statement
               | if | switch | wait | while | for | jump
  labelled     = name ":" statement | "case" value-expression ":" statement
               | "default" ":" statement
               | "on" constant "," constant ["," unary] ":" statement

Parsing stops at the first syntax error, which is reported as
"file(line) : parse error, line N". Nesting deeper than the parser's stack of
10000 entries is reported as "parser stack overflow".


10. The compiler and its switches
---------------------------------
  compile <options> <file>

  <file>         the source to compile (.gs; a .gse name compiles the .gs
                 file when it exists, else the encoded .gse file)
  -d             print this manual and stop
  -s             silent: print no messages
  -b<file>       append the messages (the compile log) to a file, also when
                 silent
  -p<folder>     write the library into this folder (default: the source's)
  -i<folder>     search includes in this folder too, after the source's own
  -o<file>       accepted for compatibility; the library is always named
                 after the source: <name>.gsl

The result is the number of errors; 0 means the library was written. Messages
name the file and line: "file(line) : text". A source saved as UTF-8 with a
byte order mark is refused: save it as ANSI (Windows-1252) text.


11. The library file
--------------------
A .gsl file is little-endian. Its header holds its total length, the magic
number 0xF762575D, the format version 1.02, library id A (the CRC-32 of the
source text) and id B (the CRC-32 of the lower-cased file name), and the
library's name. Five sections follow: the libraries it depends on (by their
ids), its texts, the classes and functions of other libraries that it uses,
and its own classes with their members, functions, bytecode and line tables.
A library whose ids no longer match its source is compiled again.


12. The byte code
-----------------
Functions compile to the instructions of a stack machine: loads and stores
of constants, locals, members and array elements, arithmetic, comparisons and
jumps, string and array operations, object creation and class tests, calls
of script and native functions, thread starts, waits and returns. Each
function records its stack depth and a table from instructions to source
lines, so that run-time errors name the line.


13. The runtime environment
---------------------------
The program registers native functions by their signatures and loads each
library when it is first needed, linking it to the libraries it depends on.
Script objects live in contexts; game objects receive messages, which their
wait statements and message handlers take in. Script threads run in turns:
a thread runs until it waits, sleeps or returns, and a run that takes too
long is stopped with an error naming the function and line.
)MANUAL";
