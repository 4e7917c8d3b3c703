// Conversion of KVN text: the tokenizer's decisions, the block machine and
// the inline styles, links, images and plugins, seen through the output of
// the formats.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markup/kvn/kvn.h"
#include "tests/markup/kvn_test_util.h"

using namespace orv::kvn;
using kvntest::convert;
using kvntest::htmlBody;
using kvntest::latexBody;

namespace {

// One row of a table test: markup and the text wanted from it. The plain text test compares the
// complete output of the format, while the HTML tables compare what htmlBody returns.
struct Case {
    const char* source;
    const char* want;
};

// Marks count only where they fit. Three hyphens are text and four or more make a rule; a "#" line
// right after a "*" item continues that item; a tilde before a blank or a line end stays as it is.
// Heading indent shrinks with the level, from three spaces for "=" to none for six marks.
TEST(KvnConvert, PlainText) {
    // Tabs in preformatted text go to columns that are multiples of 4: in "ab\tc\td" the first tab
    // adds two spaces to reach column 4 and the second adds three to reach 8. In "{{{a}}}}" the
    // last three braces close the block, so one brace stays in the text.
    const Case cases[] = {
        {"a\nb", "a b\n\n"},
        {"a  \n  b", "a b\n\n"},
        {"a\n\nb", "a\n\nb\n\n"},
        {"\n\n a\n\n\n", "a\n\n"},
        {"== Title ==", "  Title\n\n"},
        {"= T", "   T\n\n"},
        {"== T = x", "  T = x\n\n"},
        {"====== T", "T\n\n"},
        {"# a\n# b", "1. a\n2. b\n\n"},
        {"* a\n** b\n* c", " - a\n    - b\n - c\n\n"},
        {"* a\n# b", " - a # b\n\n"},
        {"|a|b|\n|c|d|\ntext", "a\tb\t\nc\td\t\n\ntext\n\n"},
        {"|a||", "a\t\t\n\n"},
        {"~~", "~\n\n"},
        {"~**", "**\n\n"},
        {"a ~", "a ~\n\n"},
        {"a~\nb", "a~ b\n\n"},
        {"-", "-\n\n"},
        {"--", "--\n\n"},
        {"---", "---\n\n"},
        {"----", "----------\n\n"},
        {"--------", "----------\n\n"},
        {"a\n----", "a\n\n----------\n\n"},
        {"file://disk/x", "file://disk/x\n\n"},
        {"$$x$$", "$$x$$\n\n"},
        {"{{{\nx\n}}}", "x\n\n"},
        {"{{{\na\tb\n}}}", "a   b\n\n"},
        {"{{{\nab\tc\td\n}}}", "ab  c   d\n\n"},
        {"{{{x}}}", "x\n\n"},
        {"{{{a **b** c}}}", "a **b** c\n\n"},
        {"x }}}}", "x }}}}\n\n"},
        {"{{{a}}}}", "a}\n\n"},
        {"[[url]]", "url\n\n"},
        {"[[url|label]]", "label\n\n"},
        {"a\\\\b", "a\nb\n\n"},
        {"; term\n: definition", "term\n  definition\n\n"},
        {": a\n:: b", "   a\n      b\n\n"},
        {"a <<toc>> b", "a  b\n\n"},
        {"<<\nbody\n>>\nafter", "after\n\n"},
        {"<<<x y>>> z", "z\n\n"},
        {"a\n== H", "a\n\n  H\n\n"},
        {"a\n|c|", "a\n\nc\t\n\n"},
        {"a\n{{{\np\n}}}", "a\n\np\n\n"},
        {"{{{  \nx\n}}}", "  \nx\n\n"},  // blanks after the opening marker are content
        {"{{{\nx\n  }}}\n}}}", "x\n }}}\n\n"},  // an indented "}}}" loses a space and stays content
        {";;;;;;;;; x", "                     x\n\n"},  // nine marks: an eight-level item
        {"* a\n********* b", " - a\n                      - b\n\n"},
        {"a ~ b", "a ~ b\n\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.source, &kvnTextFormat), c.want) << c.source;
    // No descriptor: plain text.
    EXPECT_EQ(convert("== Title ==", nullptr), "  Title\n\n");
}

// Tags must nest even when the markup overlaps. In "**a //b** c//" the italic is closed before the
// bold ends and opened again after it, and the end of a link label does the same to a bold that is
// still open. Without a label the target is taken as it stands, so the "**" in "[[x **y]] z**" is
// no style, and the last "**" opens an empty one.
TEST(KvnConvert, Html) {
    // Further rules in this table: a link with an empty target leaves "]]" as text, a link inside
    // a label loses its brackets and its "]]" ends the outer link, styles are dropped from
    // alternate text, and a paragraph end closes an open link. Inside a list, "**" at the start of
    // a line is a second-level item and not bold.
    const Case cases[] = {
        {"* a\n** b\n* c", "\n<ul>\n  <li>a\n<ul>\n    <li>b</li>\n</ul>\n</li>\n  <li>c</li>\n</ul>\n"},
        {"**a //b** c//", "<p><b>a <i>b</i></b><i> c</i></p>\n"},
        {"[[x|a **y]] z**", "<p><a href=\"x\">a <b>y</b></a><b> z</b></p>\n"},
        {"[[x **y]] z**", "<p><a href=\"x **y\">x **y</a> z<b></b></p>\n"},
        {"{{pic.png|a picture}}", "<p><img src=\"pic.png\" alt=\"a picture\" /></p>\n"},
        {"{{pic.png|a **b** c}}", "<p><img src=\"pic.png\" alt=\"a b c\" /></p>\n"},
        {"[[url]]", "<p><a href=\"url\">url</a></p>\n"},
        {"[[url|label]]", "<p><a href=\"url\">label</a></p>\n"},
        {"[[]]", "<p>]]</p>\n"},
        {"[[ ]]", "<p>]]</p>\n"},
        {"a]]", "<p>a]]</p>\n"},
        {"[[a|x [[b]] y]]", "<p><a href=\"a\">x b</a> y]]</p>\n"},
        {"[[x|a\n\nb", "<p><a href=\"x\">a</a></p>\n<p>b</p>\n"},
        {"[[x|a {{i.png|p}} b]]", "<p><a href=\"x\">a <img src=\"i.png\" alt=\"p\" /> b</a></p>\n"},
        {"file://disk/x", "<p>file://disk/x</p>\n"},
        {"a://b", "<p>a://b</p>\n"},
        {"a://", "<p>a:<i></i></p>\n"},
        {"word//", "<p>word<i></i></p>\n"},
        {"**bold**", "<p><b>bold</b></p>\n"},
        {"* a\n**x", "\n<ul>\n  <li>a\n<ul>\n    <li>x</li>\n</ul>\n</li>\n</ul>\n"},
        {"* a\n## b", "\n<ul>\n  <li>a <code> b</code></li>\n</ul>\n"},
        {"====== T", "<h4>T</h4>\n"},
        {"|a|b|\n", "<table>\n<tr><td>a</td>\n<td>b</td>\n</tr>\n</table>\n"},
        {"|a||", "<table>\n<tr><td>a</td>\n<td></td>\n</tr>\n</table>\n"},
        {"|=h|c", "<table>\n<tr><th>h</th>\n<td>c</td>\n</tr>\n</table>\n"},
        {"; term : definition", "\n<dl>\n  <dt>term </dt>\n  <dd>definition</dd>\n</dl>\n"},
        {"; term\n: definition", "\n<dl>\n  <dt>term</dt>\n  <dd>definition</dd>\n</dl>\n"},
        {"; a\n: b\n; c", "\n<dl>\n  <dt>a</dt>\n  <dd>b</dd>\n  <dt>c</dt>\n</dl>\n"},
        {"{{{a **b** c}}}", "<p>a **b** c</p>\n"},
        {"^^s^^,,t,,__u__##m##", "<p><sup>s</sup><sub>t</sub><u>u</u><code>m</code></p>\n"},
        {"a <<toc>> b", "<p>a  b</p>\n"},
        {"<<toc>> b", "<p>b</p>\n"},
        {"{{{\n<x>\n}}}", "<pre>\n&lt;x&gt;\n</pre>\n"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(htmlBody(c.source), c.want) << c.source;
    // An empty source still gets the head of the document. The first 43 characters reach just past
    // the comma, so the rest of that line is not fixed by this test.
    EXPECT_EQ(convert("", &kvnHtmlFormat).substr(0, 43), "<!-- Generated by Brisquell Markup Engine, ");
}

// The number of marks picks the LaTeX command: one gives section, two subsection and four
// subsubsection. Braces delimit groups in RTF, so a brace in the text needs its backslash.
TEST(KvnConvert, LatexAndRtf) {
    EXPECT_EQ(latexBody("[[url|label]]"), "\n\\href{url}{label}\n");
    EXPECT_EQ(latexBody("== T"), "\n\\subsection*{T}\n");
    EXPECT_EQ(latexBody("==== T"), "\n\\subsubsection*{T}\n");
    EXPECT_EQ(latexBody("= T"), "\n\\section*{T}\n");
    EXPECT_EQ(convert("{", &kvnRtfFormat).find("\\{\\par}") != std::string::npos, true);
}

// Where each heading, list, table and rule begins and ends: the container,
// block and style callbacks of a copied format.
struct Recorder {
    // The calls received so far, one after another with a space after each entry.
    std::string log;
    // Calls are counted from 0, so the default -1 matches none of them.
    int32_t stopAt = -1;  // answer 3 at this call
    int32_t calls = 0;
};

int32_t recordCall(int32_t level, int32_t number, int32_t enter, const char* kind, int32_t offset, int32_t line,
                   KVNConversion*, void* data) {
    Recorder* r = static_cast<Recorder*>(data);
    r->log += (enter ? "+" : "-") + std::string(kind) + std::to_string(level) + "/" + std::to_string(number) + "@" +
              std::to_string(offset) + ":" + std::to_string(line) + " ";
    // The count goes up after the comparison, so stopAt = 0 stops at the very first call.
    return r->calls++ == r->stopAt ? 3 : 0;
}

TEST(KvnConvert, Callbacks) {
    // Working on a copy leaves the shared text format unchanged for the other tests.
    KVNFormatDescriptor f = kvnTextFormat;
    Recorder r;
    f.containerCallback = &recordCall;
    f.callbackData = &r;
    convert("= A\n== B\n= C", &f);
    // A heading opens a container that lasts until a heading of the same or a higher rank. "= C"
    // at offset 9 ends both open ones, the inner first. The last one ends at 11, the offset of the
    // final character of the 12-character source.
    EXPECT_EQ(r.log, "+=1/0@0:1 +=2/0@4:2 -=2/0@9:3 -=1/0@9:3 +=1/0@9:3 -=1/0@11:3 ");

    Recorder b;
    // Copying the format again removes the container callback set above, so this log holds blocks
    // and styles alone.
    f = kvnTextFormat;
    f.blockCallback = &recordCall;
    f.styleCallback = &recordCall;
    f.callbackData = &b;
    convert("# a\n# **b**", &f);
    // List items carry their running number, 1 and 2, and the bold inside the second item comes
    // with level -1 and number 0. The style ends before the item that contains it.
    EXPECT_EQ(b.log, "+#1/1@0:1 -#1/1@4:2 +#1/2@4:2 +**-1/0@6:2 -**-1/0@9:2 -#1/2@9:2 ");

    // A block callback that answers 3 when the first paragraph begins:
    // docBegin and docEnd only.
    Recorder stop;
    stop.stopAt = 0;
    f = kvnHtmlFormat;
    f.blockCallback = &recordCall;
    f.callbackData = &stop;
    // Starting from -1 shows that the 0 checked below was really stored by the conversion.
    int32_t rc = -1;
    const std::string out = convert("text", &f, 0, &rc);
    EXPECT_EQ(rc, 0);
    // The comparison begins at "<html>" because a generated comment comes before it.
    EXPECT_EQ(out.substr(out.find("<html>")), "<html>\n<body>\n</body>\n</html>\n");
    // Any other answer ends the conversion with it.
    stop = Recorder{};
    stop.stopAt = 0;
    f.blockCallback = [](int32_t, int32_t, int32_t, const char*, int32_t, int32_t, KVNConversion*, void*) {
        // The cast makes the return type of the lambda int32_t, as the callback type needs; having
        // no captures, it converts to a plain function pointer.
        return int32_t(42);
    };
    convert("text", &f, 0, &rc);
    EXPECT_EQ(rc, 42);
}

TEST(KvnConvert, OutputThatDoesNotFitIsNeverHandedOut) {
    char buffer[12];
    char* result = nullptr;
    int32_t length = -1;
    // The output is read through result and length, not as a terminated string from the start of
    // the buffer.
    EXPECT_EQ(convertKVN("ab", 2, buffer, 12, "\n", &kvnTextFormat, 0, &result, &length), 0);
    EXPECT_EQ(std::string(result, size_t(length)), "ab\n\n");
    result = nullptr;
    length = -1;
    // The output needs just four bytes, yet 10 is too small where 12 was enough, since the
    // conversion needs working room in the same buffer. On failure result and length keep the
    // values set above, so a caller must look at the return value first.
    EXPECT_EQ(convertKVN("ab", 2, buffer, 10, "\n", &kvnTextFormat, 0, &result, &length), 1);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(length, -1);
    // A source longer than half the buffer: 1 at once.
    EXPECT_EQ(convertKVN("abcdefg", 7, buffer, 12, "\n", &kvnTextFormat, 0, &result, &length), 1);
    // A two-byte line end.
    char big[64];
    // Both line ends after the paragraph use the given string, so the output is 2 + 2 * 2 = 6
    // bytes.
    EXPECT_EQ(convertKVN("ab", 2, big, 64, "\r\n", &kvnTextFormat, 0, &result, &length), 0);
    EXPECT_EQ(std::string(result, size_t(length)), "ab\r\n\r\n");
}

// Link and image targets cannot leave their attribute or argument.
TEST(KvnConvert, TargetsAreEscaped) {
    // A bare quote would end the href attribute and let the rest of the target become attributes
    // of its own.
    EXPECT_EQ(htmlBody("[[x\" onmouseover=\"y|t]]"), "<p><a href=\"x&quot; onmouseover=&quot;y\">t</a></p>\n");
    EXPECT_EQ(htmlBody("{{a\"<b>.png|p}}"), "<p><img src=\"a&quot;&lt;b&gt;.png\" alt=\"p\" /></p>\n");
    // A brace would end the argument of \href and a backslash would start a command, so both are
    // written as percent codes. The percent sign itself gets a backslash because it starts a
    // comment in LaTeX.
    EXPECT_EQ(latexBody("[[x}\\input{y}|t]]"), "\n\\href{x\\%7D\\%5Cinput\\%7By\\%7D}{t}\n");
    // "%" and "#" already in the target stay the same characters and get just a backslash.
    EXPECT_EQ(latexBody("[[a%b#c|t]]"), "\n\\href{a\\%b\\#c}{t}\n");
    // The target stands between quotes in the RTF field, so a quote inside it becomes %22.
    const std::string rtf = convert("[[a\"b|t]]", &kvnRtfFormat);
    EXPECT_NE(rtf.find("HYPERLINK \"a%22b\"}}{\\fldrslt"), std::string::npos) << rtf;
}

// A forced break inside the alternate text of an HTML image would put a tag
// into an attribute: it becomes a space there, and stays a break elsewhere.
TEST(KvnConvert, ForcedBreakInAlternateTextIsASpace) {
    // The rows differ in what surrounds the image: a link, a heading, or text before it. The last
    // two rows check that the space is confined to the alternate text: a break in a link label or
    // right after an image is still a br tag.
    const Case cases[] = {
        {"{{a|b\\\\c}}", "<p><img src=\"a\" alt=\"b c\" /></p>\n"},
        {"[[u|{{a|b\\\\c}}]]", "<p><a href=\"u\"><img src=\"a\" alt=\"b c\" /></a></p>\n"},
        {"= {{a|b\\\\c}} =", "<h1><img src=\"a\" alt=\"b c\" /></h1>\n"},
        {"x\n{{a|b\\\\c}}", "<p>x <img src=\"a\" alt=\"b c\" /></p>\n"},
        {"[[u|b\\\\c]]", "<p><a href=\"u\">b<br />c</a></p>\n"},
        {"{{a|b}}\\\\c", "<p><img src=\"a\" alt=\"b\" /><br />c</p>\n"},
    };
    for (const Case& k : cases) EXPECT_EQ(htmlBody(k.source), k.want) << k.source;
    // Formats whose image text is no attribute keep the break.
    EXPECT_EQ(convert("{{a|b\\\\c}}", &kvnTextFormat), "b\nc\n\n");
}

// The bytes that end an unclosed plugin construct are read again as text
// from the start of their character: no UTF-8 character is cut in two.
TEST(KvnConvert, UnclosedPluginKeepsTheLastCharacterWhole) {
    const Case cases[] = {
        {"<<<x ab", "<p>ab</p>\n"},
        {"<<x ab", "<p>b</p>\n"},
        {"<<<x \xc3\xa9", "<p>\xc3\xa9</p>\n"},
        {"<<x a\xc3\xa9", "<p>\xc3\xa9</p>\n"},
        {"<<<x a\xe2\x82\xac", "<p>\xe2\x82\xac</p>\n"},
        {"<<<x \xf0\x9f\x98\x80", "<p>\xf0\x9f\x98\x80</p>\n"},
    };
    for (const Case& k : cases) EXPECT_EQ(htmlBody(k.source), k.want) << k.source;
}

// Preformatted LaTeX: a line "\end{verbatim}" cannot end the environment.
TEST(KvnConvert, LatexPreformattedStaysVerbatim) {
    // LaTeX ends the environment at the first "\end{verbatim}" it meets. The converter therefore
    // closes the environment itself, prints the line with \verb, and opens a new one. "\input{x}"
    // needs no such care, since commands inside verbatim are printed and not run.
    const std::string body = latexBody("{{{\n\\end{verbatim}\n\\input{x}\n}}}");
    EXPECT_EQ(body,
              "\n\\begin{verbatim}\n\\end{verbatim}\n\\noindent\\verb|\\end{verbatim}|\n\\begin{verbatim}\n"
              "\\input{x}\n\\end{verbatim}\n");
    // Text before it on the line ends that verbatim line first.
    EXPECT_EQ(latexBody("{{{\nab\\end {verbatim}cd\n}}}"),
              "\n\\begin{verbatim}\nab\n\\end{verbatim}\n\\noindent\\verb|\\end {verbatim}|\n\\begin{verbatim}cd\n"
              "\\end{verbatim}\n");
    // A command that merely begins with "\end" is left alone.
    EXPECT_EQ(latexBody("{{{\n\\endx\n}}}"), "\n\\begin{verbatim}\n\\endx\n\\end{verbatim}\n");
}

// Plugins and source hooks of a format that installs them.
int32_t upperPlugin(const char*, int32_t, const char* body, int32_t n, KVNConversion* c, void*) {
    std::string s(body, size_t(n));
    // The cast matters for bytes above 127: toupper has no defined result for a negative char.
    for (char& ch : s) ch = char(std::toupper((unsigned char)ch));
    return writeOutputBytes(c, s.data(), int32_t(s.size())) ? 0 : 1;
}

// Returns markup rather than finished output. It is registered with kKVNPluginMarkup, so the "**"
// it writes is converted in turn and becomes a b tag.
int32_t markupPlugin(const char*, int32_t, const char* body, int32_t n, KVNConversion* c, void*) {
    std::string s = "**" + std::string(body, size_t(n)) + "**";
    return writeOutputBytes(c, s.data(), int32_t(s.size())) ? 0 : 1;
}

// Answering 3 ends the conversion early, as it does for a block callback: the open paragraph is
// closed and the text after the plugin is dropped.
int32_t stopPlugin(const char*, int32_t, const char*, int32_t, KVNConversion*, void*) { return 3; }

// Replaces "@@" by "//".
int32_t atHook(const char* source, int32_t length, int32_t* position, KVNConversion* c, void*) {
    // The length test comes first so that a single "@" at the end of the source does not lead to a
    // read past it.
    if (*position + 1 < length && source[*position] == '@' && source[*position + 1] == '@') {
        *position += 2;
        // Note the sense of the answers: a hook gives 1 when it has written a replacement and 0
        // when it has not, while the plugins above give 0 for success.
        return writeOutputBytes(c, "//", 2) ? 1 : 0;
    }
    return 0;
}

TEST(KvnConvert, PluginsAndHooks) {
    // The row with a null name ends the table, since the descriptor holds a pointer without a
    // count.
    static const KVNPlugin plugins[] = {
        {"up", 0, &upperPlugin, nullptr},
        {"bold", kKVNPluginMarkup, &markupPlugin, nullptr},
        {"pre", kKVNPluginPrefix, &upperPlugin, nullptr},
        {"tri", kKVNPluginTriple, &upperPlugin, nullptr},
        {"stop", 0, &stopPlugin, nullptr},
        {"blk", kKVNPluginBlock, &upperPlugin, nullptr},
        {nullptr, 0, nullptr, nullptr},
    };
    KVNFormatDescriptor f = kvnHtmlFormat;
    f.plugins = plugins;
    // The flags decide how a name is matched. "pre" with the prefix flag also answers to "prefix",
    // and "tri" runs for "<<<" but leaves nothing for "<<". "blk" ends the paragraph, so its X
    // stands between two p elements, while "up" stays inside the running paragraph even when its
    // body has several lines.
    const Case cases[] = {
        {"a <<up xy>> b", "<p>a XY b</p>\n"},
        {"<<up xy>> b", "<p>XY b</p>\n"},
        {"a <<bold xy>> b", "<p>a <b>xy</b> b</p>\n"},
        {"<<prefix q>>", "<p>Q</p>\n"},
        {"<<<tri q>>>", "<p>Q</p>\n"},
        {"<<tri q>>", ""},
        {"<<up\nline 1\nline 2\n>>\nafter", "<p>LINE 1\nLINE 2 after</p>\n"},
        {"a\n<<blk\nx\n>>\nb", "<p>a</p>\nX<p>b</p>\n"},
        {"a <<stop>> b", "<p>a </p>\n"},
    };
    for (const Case& c : cases) {
        std::string out = convert(c.source, &f);
        const size_t b = out.find("<body>\n");
        // Skips the 7 characters of "<body>" with its line end and cuts the 16 of the closing body
        // and html lines, 8 each. Without a body the whole output is compared, so a failure shows
        // it.
        out = b == std::string::npos ? out : out.substr(b + 7, out.size() - b - 7 - 16);
        EXPECT_EQ(out, c.want) << c.source;
    }
    // Like the plugin table, this one ends with an empty row.
    static const KVNHook hooks[] = {{&atHook, nullptr}, {nullptr, nullptr}};
    f = kvnHtmlFormat;
    f.hooks = hooks;
    // The hook's output is read as markup: both "@@" become "//", and the converter then makes the
    // italic from them.
    std::string out = convert("a @@b@@ c", &f);
    EXPECT_NE(out.find("<p>a <i>b</i> c</p>"), std::string::npos) << out;
}

}  // namespace
