/* The VezeZedove grammar: an LALR(1) parser that builds the syntax tree of
   one source file (script/compiler/syntax_tree.h) at its reductions. The
   only conflict, the dangling else, is resolved by shifting. There are no
   error productions: the first syntax error ends the parse. */

%code requires {
#include <cstdint>
#include "script/compiler/syntax_tree.h"
namespace GSCompiler { struct ParseContext; }
}

%code {
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cfloat>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "foundation/data/text_helpers.h"
#include "script/compiler/parser.h"
#include "script/compiler/scanner.h"
#include "script/compiler/translation_unit.h"

namespace GSCompiler {

struct ParseContext {
  Scanner& scanner;
  TranslationUnit& unit;
  DeclarationSink* sink;
  // The lists being built, innermost last, each with its last known node,
  // so that appending to a long list does not walk it from the start. When
  // a list is appended to, the lists opened after it are complete.
  std::vector<std::pair<GSTreeNode*, GSTreeNode*>> tails;
  GSTreeNode* includes = nullptr;
};

namespace {

// Open lists searched for a shortcut; a list found deeper is walked.
constexpr size_t kTailSearch = 64;

// The last node of the chain that starts at head; close drops the shortcuts
// of the lists opened after it.
GSTreeNode* TailOf(ParseContext& ctx, GSTreeNode* head, bool close) {
  GSTreeNode* node = head;
  const size_t stop = ctx.tails.size() > kTailSearch ? ctx.tails.size() - kTailSearch : 0;
  for (size_t i = ctx.tails.size(); i > stop; --i) {
    if (ctx.tails[i - 1].first != head) continue;
    node = ctx.tails[i - 1].second;
    if (close) ctx.tails.resize(i - 1);
    break;
  }
  while (node->next) node = node->next;
  return node;
}

// Links item (a node or a chain) behind the list's last node; an empty list
// yields the item itself.
GSTreeNode* Append(ParseContext& ctx, GSTreeNode* list, GSTreeNode* item) {
  if (!item) return list;
  if (!list) return item;
  TailOf(ctx, list, true)->next = item;
  GSTreeNode* tail = TailOf(ctx, item, false);
  try {
    ctx.tails.emplace_back(list, tail);
  } catch (const std::bad_alloc&) {
    // Only the shortcut is lost; the list is complete.
  }
  return list;
}

// A complete class declaration: handed to the sink, if any, which returns
// what stays in the top-level chain. Once the sink has released the class,
// the shortcuts into its lists are stale.
GSTreeNode* TopLevelClass(ParseContext& ctx, GSTreeNode* cls) {
  if (!ctx.sink) return cls;
  GSTreeNode* kept = ctx.sink->Class(ctx.includes, cls);
  if (!kept) ctx.tails.clear();
  return kept;
}

void MarkChain(GSTreeNode* chain, uint32_t flag) {
  for (; chain; chain = chain->next) chain->flags |= flag;
}

GSTreeNode* AsName(GSTreeNode* identifier) {
  identifier->category = NC_Declaration;
  identifier->kind = ND_Name;
  return identifier;
}

// Literals are taken up to this many characters.
constexpr size_t kMaxLiteral = 2048;

// A literal token's text: a closing quote removed, an L prefix skipped, the
// opening quote required (else the empty text), escapes processed on demand;
// an escaped NUL ends the text.
std::string LiteralText(const char* token, bool escapes) {
  std::string s(token, strnlen(token, kMaxLiteral));
  if (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.pop_back();
  size_t i = 0;
  if (i < s.size() && s[i] == 'L') ++i;
  if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return std::string();
  ++i;
  if (!escapes) return s.substr(i);
  std::string out;
  while (i < s.size()) {
    char c = s[i++];
    if (c == '\\') {
      if (i >= s.size()) break;
      c = s[i++];
      switch (c) {
        case 'n': c = 10; break;
        case 't': c = 9; break;
        case 'v': c = 11; break;
        case 'r': c = 13; break;
        case 'f': c = 12; break;
        case 'b': c = 8; break;
        case 'a': c = 7; break;
        case '0': return out;
        default: break;  // \\, \', \" and any other character stand for themselves
      }
    }
    out += c;
  }
  return out;
}

// Signed 32-bit conversions that saturate, whatever the width of long.
int32_t SaturatedDigits(const char* digits, int base) {
  int64_t value = 0;
  for (const char* p = digits; *p; ++p) {
    int d;
    if (*p >= '0' && *p <= '9') d = *p - '0';
    else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
    else break;
    if (d >= base) break;
    value = value * base + d;
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

float RealValue(const char* text) {
  double d = std::strtod(text, nullptr);
  if (d > FLT_MAX) return INFINITY;
  return static_cast<float>(d);
}

}  // namespace
}  // namespace GSCompiler

using namespace GSCompiler;

// The stacks' starting room and limit; growing past the limit reports
// "memory exhausted", which the error hook words as a stack overflow.
#define YYINITDEPTH 200
#define YYMAXDEPTH kMaxParserStack

int gslex(GSSTYPE* value, ParseContext& ctx);
void gserror(ParseContext& ctx, const char* message);

// Every node records the line the scanner has reached.
#define NODE(dst, category, kind, code)                                                    \
  do {                                                                                     \
    if (!((dst) = ctx.unit.NewNode((category), (kind), ctx.scanner.Line(), (code)))) YYNOMEM; \
  } while (0)
#define TEXT(dst, text)                                     \
  do {                                                      \
    if (!((dst) = ctx.unit.CopyText(text))) YYNOMEM;        \
  } while (0)
#define OPERATOR(dst, op, a, b)               \
  do {                                        \
    NODE(dst, NC_Expression, EX_Operator, op); \
    (dst)->child[0] = (a);                    \
    (dst)->child[1] = (b);                    \
  } while (0)
#define CLASS(dst, specifiers, name, bases, members) \
  do {                                               \
    NODE(dst, NC_Declaration, ND_Class, -1);         \
    (dst)->flags = (specifiers);                     \
    (dst)->child[0] = AsName(name);                  \
    (dst)->child[1] = (bases);                       \
    (dst)->child[2] = (members);                     \
  } while (0)
#define FUNCTION(dst, kind, type, name, parameters, body) \
  do {                                                    \
    NODE(dst, NC_Declaration, kind, -1);                  \
    (dst)->child[0] = (type);                             \
    (dst)->child[1] = AsName(name);                       \
    (dst)->child[2] = (parameters);                       \
    (dst)->child[3] = (body);                             \
    if ((dst)->child[3]) (dst)->child[3]->flags |= NF_FunctionBody; \
  } while (0)
#define STATEMENT(dst, kind, a, b, c)       \
  do {                                      \
    NODE(dst, NC_Statement, kind, -1);      \
    (dst)->child[0] = (a);                  \
    (dst)->child[1] = (b);                  \
    (dst)->child[2] = (c);                  \
  } while (0)
#define NEWTYPE(dst, code, name)                  \
  do {                                            \
    NODE(dst, NC_Declaration, ND_Type, code);     \
    (dst)->child[0] = AsName(name);               \
  } while (0)
}

%define api.pure full
%define api.prefix {gs}
%define api.token.prefix {TK_}
%parse-param {GSCompiler::ParseContext& ctx}
%lex-param {GSCompiler::ParseContext& ctx}
%expect 1

%union {
  GSCompiler::GSTreeNode* node;
  uint32_t flags;
}

%token BREAK 258 CASE 259 CONTINUE 260 DEFAULT 261 ELSE 262 FOR 263 GOTO 264 IF 265
%token NULL 266 RETURN 267 SWITCH 268 WHILE 269 AND 270 OR 271 TRUE 272 FALSE 273
%token VOID 274 BOOL 275 INT 276 FLOAT 277 STRINGTYPE 278 OBJECT 279 CLASS 280
%token INCLUDE 281 DEFINE 282 STATIC 283 PUBLIC 284 NATIVE 285 FINAL 286 THREAD 287
%token GAME 288 SECURED 289 SIZE 290 ISCLASS 291 COPY 292 ME 293 NEW 294 CAST 295
%token WAIT 296 ON 297
%token IDENTIFIER 298 HEXNUMBER 299 NUMBER 300 CHARACTER 301 REAL 302 STRING 303
%token ARRAY 304 SHR 305 SHL 306 INC 307 DEC 308 LE 309 GE 310 EQ 311 NE 312
%token OTHER 313

%type <node> program include_list include_directive include_file class_list class_declaration
%type <node> name_list member_list member function_prototype function_definition
%type <node> variable_declaration declarator_list declarator type basic_type parameter_list parameter
%type <node> block statement_list statement labelled_statement expression_statement
%type <node> selection_statement iteration_statement jump_statement
%type <node> value_expression expression assignment_expression or_expression and_expression
%type <node> bitor_expression bitxor_expression bitand_expression equality_expression
%type <node> relational_expression shift_expression additive_expression multiplicative_expression
%type <node> cast_expression unary_expression unary_operator postfix_expression argument_list
%type <node> primary_expression new_expression identifier constant
%type <flags> specifier_list specifier

%start program

%%

program
  : include_list class_list { ctx.unit.root = Append(ctx, $1, $2); $$ = ctx.unit.root; }
  | class_list { ctx.unit.root = $1; $$ = $1; }
  ;

include_list
  : include_directive { $$ = $1; ctx.includes = $$; ctx.unit.MarkTopLevel(); }
  | include_list include_directive { $$ = Append(ctx, $1, $2); ctx.unit.MarkTopLevel(); }
  ;

include_directive
  : INCLUDE include_file { NODE($$, NC_Declaration, ND_Include, -1); $$->child[0] = $2; }
  ;

include_file
  : STRING {
      std::string name = LiteralText(ctx.scanner.Text(), false);
      (void)LowerCaseASCIIBuffer(name.data(), static_cast<unsigned>(name.size() + 1));
      NODE($$, NC_Declaration, ND_IncludeFile, -1);
      TEXT($$->value.text, name.c_str());
    }
  ;

class_list
  : class_declaration { $$ = TopLevelClass(ctx, $1); }
  | class_list class_declaration { $$ = Append(ctx, $1, TopLevelClass(ctx, $2)); }
  ;

class_declaration
  : CLASS identifier '{' '}' ';' { CLASS($$, 0, $2, nullptr, nullptr); }
  | CLASS identifier ISCLASS name_list '{' '}' ';' { CLASS($$, 0, $2, $4, nullptr); }
  | specifier_list CLASS identifier '{' '}' ';' { CLASS($$, $1, $3, nullptr, nullptr); }
  | specifier_list CLASS identifier ISCLASS name_list '{' '}' ';' { CLASS($$, $1, $3, $5, nullptr); }
  | CLASS identifier '{' member_list '}' ';' { CLASS($$, 0, $2, nullptr, $4); }
  | CLASS identifier ISCLASS name_list '{' member_list '}' ';' { CLASS($$, 0, $2, $4, $6); }
  | specifier_list CLASS identifier '{' member_list '}' ';' { CLASS($$, $1, $3, nullptr, $5); }
  | specifier_list CLASS identifier ISCLASS name_list '{' member_list '}' ';' { CLASS($$, $1, $3, $5, $7); }
  ;

name_list
  : identifier { $$ = AsName($1); }
  | name_list ',' identifier { $$ = Append(ctx, $1, AsName($3)); }
  ;

member_list
  : member
  | member_list member { $$ = Append(ctx, $1, $2); }
  ;

member
  : function_definition
  | function_prototype
  | variable_declaration { $$ = $1; $$->flags |= NF_MemberVariable; }
  | specifier_list function_definition { $$ = $2; $$->flags |= $1; }
  | specifier_list function_prototype { $$ = $2; $$->flags |= $1; }
  | specifier_list variable_declaration { $$ = $2; $$->flags |= $1 | NF_MemberVariable; }
  ;

specifier_list
  : specifier
  | specifier_list specifier { $$ = $1 | $2; }
  ;

specifier
  : PUBLIC { $$ = NF_Public; }
  | NATIVE { $$ = NF_Native; }
  | FINAL { $$ = NF_Final; }
  | THREAD { $$ = NF_Thread; }
  | STATIC { $$ = NF_Static; }
  | GAME { $$ = NF_Game; }
  | SECURED { $$ = NF_Secured; }
  | DEFINE { $$ = NF_Define; }
  ;

function_prototype
  : type identifier '(' ')' ';' { FUNCTION($$, ND_Prototype, $1, $2, nullptr, nullptr); }
  | type identifier '(' VOID ')' ';' { FUNCTION($$, ND_Prototype, $1, $2, nullptr, nullptr); }
  | type identifier '(' parameter_list ')' ';' { FUNCTION($$, ND_Prototype, $1, $2, $4, nullptr); }
  ;

function_definition
  : type identifier '(' ')' block { FUNCTION($$, ND_Function, $1, $2, nullptr, $5); }
  | type identifier '(' VOID ')' block { FUNCTION($$, ND_Function, $1, $2, nullptr, $6); }
  | type identifier '(' parameter_list ')' block { FUNCTION($$, ND_Function, $1, $2, $4, $6); }
  ;

variable_declaration
  : type declarator_list ';' { NODE($$, NC_Declaration, ND_Variables, -1); $$->child[0] = $1; $$->child[1] = $2; }
  ;

declarator_list
  : declarator
  | declarator_list ',' declarator { $$ = Append(ctx, $1, $3); }
  ;

declarator
  : identifier { NODE($$, NC_Declaration, ND_Declarator, -1); $$->child[0] = AsName($1); }
  | identifier '=' value_expression {
      NODE($$, NC_Declaration, ND_Declarator, -1);
      $$->child[0] = AsName($1);
      $$->child[1] = $3;
    }
  ;

type
  : basic_type
  | basic_type ARRAY { $$ = $1; $$->code += GT_ArrayOffset; }
  | identifier { NEWTYPE($$, GT_Object, $1); }
  | identifier ARRAY { NEWTYPE($$, GT_ObjectArray, $1); }
  ;

basic_type
  : VOID { NODE($$, NC_Declaration, ND_Type, GT_Void); }
  | BOOL { NODE($$, NC_Declaration, ND_Type, GT_Bool); }
  | INT { NODE($$, NC_Declaration, ND_Type, GT_Int); }
  | FLOAT { NODE($$, NC_Declaration, ND_Type, GT_Float); }
  | STRINGTYPE { NODE($$, NC_Declaration, ND_Type, GT_String); }
  | OBJECT { NODE($$, NC_Declaration, ND_Type, GT_Object); }
  ;

parameter_list
  : parameter
  | parameter_list ',' parameter { $$ = Append(ctx, $1, $3); }
  ;

parameter
  : type identifier { NODE($$, NC_Declaration, ND_Parameter, -1); $$->child[0] = $1; $$->child[1] = AsName($2); }
  ;

block
  : '{' '}' { STATEMENT($$, ST_Block, nullptr, nullptr, nullptr); }
  | '{' statement_list '}' { STATEMENT($$, ST_Block, $2, nullptr, nullptr); }
  ;

statement_list
  : statement
  | statement_list statement { $$ = Append(ctx, $1, $2); }
  ;

statement
  : variable_declaration
  | labelled_statement
  | block
  | expression_statement
  | selection_statement
  | iteration_statement
  | jump_statement
  ;

labelled_statement
  : identifier ':' statement { STATEMENT($$, ST_Label, AsName($1), nullptr, nullptr); $$->next = $3; }
  | CASE value_expression ':' statement { STATEMENT($$, ST_Case, $2, nullptr, nullptr); $$->next = $4; }
  | DEFAULT ':' statement { STATEMENT($$, ST_Default, nullptr, nullptr, nullptr); $$->next = $3; }
  | ON constant ',' constant ':' statement { STATEMENT($$, ST_On, $2, $4, nullptr); $$->next = $6; }
  | ON constant ',' constant ',' unary_expression ':' statement { STATEMENT($$, ST_On, $2, $4, $6); $$->next = $8; }
  ;

expression_statement
  : ';' { $$ = nullptr; }
  | expression ';' { $$ = $1; MarkChain($$, NF_Discard); }
  ;

selection_statement
  : IF '(' expression ')' statement { STATEMENT($$, ST_If, $3, $5, nullptr); }
  | IF '(' expression ')' statement ELSE statement { STATEMENT($$, ST_If, $3, $5, $7); }
  | SWITCH '(' expression ')' block { STATEMENT($$, ST_Switch, $3, $5, nullptr); }
  | WAIT { $<flags>$ = static_cast<uint32_t>(ctx.scanner.Line()); } '(' ')' block {
      STATEMENT($$, ST_Wait, $5, nullptr, nullptr);
      // The statement's line is the keyword's, not the closing brace's.
      $$->line = static_cast<int32_t>($<flags>2);
    }
  ;

iteration_statement
  : WHILE '(' expression ')' statement { STATEMENT($$, ST_While, $3, $5, nullptr); }
  | FOR '(' expression_statement expression_statement ')' statement {
      STATEMENT($$, ST_For, $3, $4, $6);
      if ($4) LastInChain($4)->flags &= ~NF_Discard;
    }
  | FOR '(' expression_statement expression_statement expression ')' statement {
      STATEMENT($$, ST_For, $3, $4, $7);
      if ($4) LastInChain($4)->flags &= ~NF_Discard;
      MarkChain($5, NF_Discard);
      $$->child[3] = $5;
    }
  ;

jump_statement
  : GOTO identifier ';' { STATEMENT($$, ST_Goto, AsName($2), nullptr, nullptr); }
  | CONTINUE ';' { STATEMENT($$, ST_Continue, nullptr, nullptr, nullptr); }
  | BREAK ';' { STATEMENT($$, ST_Break, nullptr, nullptr, nullptr); }
  | RETURN ';' { STATEMENT($$, ST_Return, nullptr, nullptr, nullptr); }
  | RETURN expression ';' { STATEMENT($$, ST_Return, $2, nullptr, nullptr); }
  ;

value_expression
  : or_expression
  ;

expression
  : assignment_expression
  | expression ',' assignment_expression {
      TailOf(ctx, $1, false)->flags |= NF_Discard;
      $$ = Append(ctx, $1, $3);
    }
  ;

assignment_expression
  : or_expression
  | unary_expression '=' assignment_expression { OPERATOR($$, EO_Assign, $1, $3); }
  ;

or_expression
  : and_expression
  | or_expression OR and_expression { OPERATOR($$, EO_Or, $1, $3); }
  ;

and_expression
  : bitor_expression
  | and_expression AND bitor_expression { OPERATOR($$, EO_And, $1, $3); }
  ;

bitor_expression
  : bitxor_expression
  | bitor_expression '|' bitxor_expression { OPERATOR($$, EO_BitOr, $1, $3); }
  ;

bitxor_expression
  : bitand_expression
  | bitxor_expression '^' bitand_expression { OPERATOR($$, EO_BitXor, $1, $3); }
  ;

bitand_expression
  : equality_expression
  | bitand_expression '&' equality_expression { OPERATOR($$, EO_BitAnd, $1, $3); }
  ;

equality_expression
  : relational_expression
  | equality_expression EQ relational_expression { OPERATOR($$, EO_Eq, $1, $3); }
  | equality_expression NE relational_expression { OPERATOR($$, EO_Ne, $1, $3); }
  ;

relational_expression
  : shift_expression
  | relational_expression '<' shift_expression { OPERATOR($$, EO_Lt, $1, $3); }
  | relational_expression '>' shift_expression { OPERATOR($$, EO_Gt, $1, $3); }
  | relational_expression LE shift_expression { OPERATOR($$, EO_Le, $1, $3); }
  | relational_expression GE shift_expression { OPERATOR($$, EO_Ge, $1, $3); }
  ;

shift_expression
  : additive_expression
  | shift_expression SHL additive_expression { OPERATOR($$, EO_Shl, $1, $3); }
  | shift_expression SHR additive_expression { OPERATOR($$, EO_Shr, $1, $3); }
  ;

additive_expression
  : multiplicative_expression
  | additive_expression '+' multiplicative_expression { OPERATOR($$, EO_Add, $1, $3); }
  | additive_expression '-' multiplicative_expression { OPERATOR($$, EO_Sub, $1, $3); }
  ;

multiplicative_expression
  : cast_expression
  | multiplicative_expression '*' cast_expression { OPERATOR($$, EO_Mul, $1, $3); }
  | multiplicative_expression '/' cast_expression { OPERATOR($$, EO_Div, $1, $3); }
  | multiplicative_expression '%' cast_expression { OPERATOR($$, EO_Mod, $1, $3); }
  ;

cast_expression
  : unary_expression
  | '(' basic_type ')' cast_expression { OPERATOR($$, EO_Cast, $4, $2); }
  | '(' basic_type ARRAY ')' cast_expression { $2->code += GT_ArrayOffset; OPERATOR($$, EO_Cast, $5, $2); }
  | CAST '<' type '>' cast_expression { OPERATOR($$, EO_Cast, $5, $3); }
  ;

unary_expression
  : postfix_expression
  | INC unary_expression { OPERATOR($$, EO_PreInc, $2, nullptr); }
  | DEC unary_expression { OPERATOR($$, EO_PreDec, $2, nullptr); }
  | unary_operator cast_expression { $$ = $1; $$->child[0] = $2; }
  ;

unary_operator
  : '+' { OPERATOR($$, EO_Plus, nullptr, nullptr); }
  | '-' { OPERATOR($$, EO_Negate, nullptr, nullptr); }
  | '~' { OPERATOR($$, EO_Complement, nullptr, nullptr); }
  | '!' { OPERATOR($$, EO_Not, nullptr, nullptr); }
  ;

postfix_expression
  : primary_expression
  | postfix_expression '[' ',' assignment_expression ']' {
      OPERATOR($$, EO_Range, $1, nullptr);
      $$->child[2] = $4;
    }
  | postfix_expression '[' assignment_expression ',' ']' { OPERATOR($$, EO_Range, $1, $3); }
  | postfix_expression '[' assignment_expression ',' assignment_expression ']' {
      OPERATOR($$, EO_Range, $1, $3);
      $$->child[2] = $5;
    }
  | postfix_expression '[' assignment_expression ']' { OPERATOR($$, EO_Index, $1, $3); }
  | postfix_expression '(' ')' { NODE($$, NC_Expression, EX_Call, -1); $$->child[0] = $1; }
  | postfix_expression '(' argument_list ')' {
      NODE($$, NC_Expression, EX_Call, -1);
      $$->child[0] = $1;
      $$->child[1] = $3;
    }
  | postfix_expression '.' identifier { $3->kind = EX_MemberName; OPERATOR($$, EO_Dot, $1, $3); }
  | postfix_expression INC { OPERATOR($$, EO_PostInc, $1, nullptr); }
  | postfix_expression DEC { OPERATOR($$, EO_PostDec, $1, nullptr); }
  | postfix_expression '.' SIZE '(' ')' { OPERATOR($$, EO_Size, $1, nullptr); }
  | postfix_expression '.' ISCLASS '(' identifier ')' { OPERATOR($$, EO_IsClass, $1, AsName($5)); }
  | postfix_expression '.' COPY '(' assignment_expression ')' { OPERATOR($$, EO_Copy, $1, $5); }
  ;

argument_list
  : assignment_expression
  | argument_list ',' assignment_expression { $$ = Append(ctx, $1, $3); }
  ;

primary_expression
  : identifier
  | ME { NODE($$, NC_Expression, EX_Me, -1); }
  | NULL { NODE($$, NC_Expression, EX_Null, -1); }
  | constant
  | new_expression
  | '(' expression ')' { $$ = $2; }
  ;

new_expression
  : NEW basic_type '(' ')' { OPERATOR($$, EO_New, $2, nullptr); }
  | NEW basic_type '(' argument_list ')' { OPERATOR($$, EO_New, $2, nullptr); $$->child[2] = $4; }
  | NEW basic_type '[' expression ']' { $2->code += GT_ArrayOffset; OPERATOR($$, EO_New, $2, $4); }
  | NEW identifier '(' ')' {
      GSTreeNode* type;
      NEWTYPE(type, GT_Object, $2);
      OPERATOR($$, EO_New, type, nullptr);
    }
  | NEW identifier '(' argument_list ')' {
      GSTreeNode* type;
      NEWTYPE(type, GT_Object, $2);
      OPERATOR($$, EO_New, type, nullptr);
      $$->child[2] = $4;
    }
  | NEW identifier '[' expression ']' {
      GSTreeNode* type;
      NEWTYPE(type, GT_ObjectArray, $2);
      OPERATOR($$, EO_New, type, $4);
    }
  ;

identifier
  : IDENTIFIER { NODE($$, NC_Expression, EX_Identifier, -1); TEXT($$->value.text, ctx.scanner.Text()); }
  ;

constant
  : HEXNUMBER {
      NODE($$, NC_Expression, EX_Constant, CT_Int);
      $$->value.i = SaturatedDigits(ctx.scanner.Text() + 2, 16);
    }
  | NUMBER { NODE($$, NC_Expression, EX_Constant, CT_Int); $$->value.i = SaturatedDigits(ctx.scanner.Text(), 10); }
  | CHARACTER {
      std::string text = LiteralText(ctx.scanner.Text(), true);
      NODE($$, NC_Expression, EX_Constant, CT_Int);
      $$->value.i = text.empty() ? 0 : static_cast<int8_t>(text[0]);
    }
  | REAL { NODE($$, NC_Expression, EX_Constant, CT_Float); $$->value.f = RealValue(ctx.scanner.Text()); }
  | STRING {
      std::string text = LiteralText(ctx.scanner.Text(), true);
      NODE($$, NC_Expression, EX_Constant, CT_String);
      TEXT($$->value.text, text.c_str());
    }
  | TRUE { NODE($$, NC_Expression, EX_Constant, CT_Bool); $$->value.i = 1; }
  | FALSE { NODE($$, NC_Expression, EX_Constant, CT_Bool); $$->value.i = 0; }
  ;

%%

int gslex(GSSTYPE*, ParseContext& ctx) {
  int token = ctx.scanner.Next();
  if (token != TOK_Failed) return token;
  // A scanner failure is this file's one error; the parse then stops
  // without a syntax-error report.
  ctx.unit.Report(true, false, ctx.scanner.Line(), "%s", ctx.scanner.Failure());
  return TK_GSerror;
}

void gserror(ParseContext& ctx, const char* message) {
  // The parser's only other message is its stack exhaustion.
  const char* text = std::strcmp(message, "memory exhausted") == 0 ? "parser stack overflow" : "parse error";
  ctx.unit.Report(true, false, ctx.scanner.Line(), "%s, line %d", text, ctx.scanner.Line());
}

namespace GSCompiler {

int ParseTranslation(Scanner& scanner, TranslationUnit& unit, DeclarationSink* sink) {
  ParseContext ctx{scanner, unit, sink, {}};
  unit.MarkTopLevel();
  return gsparse(ctx);
}

}  // namespace GSCompiler
