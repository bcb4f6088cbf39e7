#pragma once
// The Markdown line writer behind convert_html. It owns one output buffer and
// knows lines, not HTML: block boundaries end a line (one line feed, never an
// empty line), container prefixes ("> ", list markers and their indentation)
// start each line, and inline marks (emphasis, code, links) open lazily at the
// first visible character and close at the end of every line, so a mark
// never spans a line break and an element with nothing visible writes nothing.
#include <string>
#include <string_view>
#include <vector>

namespace papyra::html {

enum class Mark : unsigned char { Em, Strong, Strike, Code, Link, Quote };

class MdWriter {
public:
    // Text as a browser shows it: runs of HTML white space and no-break
    // spaces become one blank (none at the start or end of a line); zero-width
    // characters, the soft hyphen and control characters vanish. A "<" that
    // would open a tag in Markdown is written "\<".
    void text(std::string_view utf8);
    // A hard line break (<br>); inside a heading it is a blank.
    void line_break();
    // Ends the current line if anything is on it.
    void block();
    // A line of its own, written as given under the current prefixes.
    void raw_line(std::string_view line);

    // A container's prefix: `first` on its first line, `rest` on the others.
    void push_prefix(std::string_view first, std::string_view rest);
    void pop_prefix();

    // Gives false when the mark would change nothing (the same mark is already
    // open, or marks cannot show here); only a true open is to be closed.
    bool open_mark(Mark mark, std::string_view target = {});
    void close_mark();
    // A cell's writer starts with the marks around its table (a link around a
    // whole table stays a link inside the cells).
    void inherit_marks(const MdWriter& outer);

    // Preformatted text: white space kept, no marks, fenced with backticks.
    void begin_pre();
    void end_pre();
    void begin_heading(int level);
    void end_heading();

    // Ends the last line and hands the buffer over (each line ends in "\n").
    std::string finish();

    // Whether visible text stands on the current line already.
    bool line_has_text() const { return has_content_; }

    // Lines that ended at a block boundary with text on them: a table cell
    // with more than one holds paragraphs, not a value.
    int text_blocks() const { return text_blocks_; }
    // Set by the walker when a heading, list, quote, rule, preformatted block
    // or table starts: a table cell holding one is layout.
    bool structural = false;

private:
    struct Prefix {
        std::string first, rest;
        bool used = false;
    };
    struct OpenMark {
        Mark mark;
        bool shown = false;         // its opening is on the current line
        bool underscore = false;    // emphasis written with "_" (it follows a "*")
        std::string target;         // links: the "(...)" part
        std::size_t code_from = 0;  // code and links: where the shown text starts
    };

    // A closing mark at the very end of the buffer. Opening the same mark
    // right there takes the closing back instead ("*a**b*" would not read
    // as emphasis; "*ab*" does).
    struct Closed {
        Mark mark;
        bool underscore;
        std::size_t from, to;
        std::size_t code_from;
        std::string target;
    };

    void begin_content();
    void write_prefix(bool empty_line = false);
    void end_line();
    void show_mark(OpenMark& m);
    void hide_mark(OpenMark& m);
    bool link_shows_its_target(const OpenMark& m);
    void pre_text(std::string_view utf8);
    void put_visible(std::string_view run);

    std::string out_;
    std::vector<Prefix> prefixes_;
    int prefix_overflow_ = 0;
    std::vector<OpenMark> marks_;
    std::vector<Closed> closed_;  // outermost last
    int pre_depth_ = 0;
    std::size_t pre_fence_at_ = 0;
    int heading_depth_ = 0;
    int text_blocks_ = 0;
    bool line_started_ = false;  // prefixes of the current line are written
    bool has_content_ = false;   // visible text is on the current line
    bool touched_ = false;       // a no-break space or break made the line exist
    bool space_ = false;         // a blank waits for the next visible character
    // Where a "<" ended the last visible run; whether it opens a tag depends
    // on the text that follows it.
    std::size_t open_angle_ = std::string::npos;
};

}  // namespace papyra::html
