#include "RegistryStoreParser.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "RegistryText.h"

namespace KorRegistry {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void TrimEnd(std::string& s) {
    while (!s.empty() && IsBlank(s.back())) s.pop_back();
}

std::string Trim(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The -1 for any other character doubles as the end test of the digit loops below.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Both sides are folded, so "DWORD:" matches "dword:". The size test comes first, so a text
// shorter than the prefix is no match.
bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && FoldCase(s.substr(0, prefix.size())) == FoldCase(prefix);
}

struct Hive {
    const char* name;
    RootHives root;
};

// Root keys are known by these full names in any ASCII case; a short form such as HKLM fails as an
// unknown root key.
constexpr Hive kHives[] = {
    {"HKEY_CLASSES_ROOT", ROOT_CLASSES},
    {"HKEY_CURRENT_USER", ROOT_CURRENT_USER},
    {"HKEY_USERS", ROOT_USERS},
    {"HKEY_LOCAL_MACHINE", ROOT_LOCAL_MACHINE},
    {"HKEY_CURRENT_CONFIG", ROOT_CURRENT_CONFIG},
};

class Parser {
public:
    Parser(const std::string& text, const std::string& path)
        : path_(path), store_(std::make_shared<RegistryStore>(path)) {
        SplitLines(text);
    }

    std::shared_ptr<const RegistryStore> Run() {
        ReadHeader();
        while (next_ < lines_.size()) {
            const std::string line = Trim(TakeLine());
            // The empty test must come first, because the tests below read line[0] and the readers
            // rely on a line that is not empty.
            if (line.empty() || line[0] == ';') continue;
            if (line[0] == '[') {
                ReadSection(line);
            } else if (line[0] == '"' || line[0] == '@') {
                ReadValue(line);
            } else {
                Fail("not a key, a value or a comment");
            }
        }
        return store_;
    }

private:
    void SplitLines(const std::string& text) {
        size_t start = 0;
        // With <= a text that ends in a newline yields one more, empty line, and an empty text
        // yields a single empty line. "a\r\nb" gives "a" and "b".
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines_.push_back(std::move(line));
            // At the last line end is text.size(), so this steps past it and ends the loop.
            start = end + 1;
        }
    }

    // The caller must have checked that next_ is below lines_.size(). The number counts from 1 and
    // is set before next_ moves on.
    std::string TakeLine() {
        line_number_ = next_ + 1;
        return lines_[next_++];
    }

    // Names the line taken last. For a hex value continued over several lines that is the last one
    // gathered, not the one with the value's name.
    [[noreturn]] void Fail(const std::string& what) const {
        throw KeyException(path_ + ":" + std::to_string(line_number_) + ": " + what);
    }

    void ReadHeader() {
        while (next_ < lines_.size()) {
            const std::string line = Trim(TakeLine());
            if (line.empty() || line[0] == ';') continue;
            if (line == "Windows Registry Editor Version 5.00" || line == "REGEDIT4") return;
            Fail("expected the header \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
        }
        line_number_ = lines_.size();
        Fail("the file has no header \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
    }

    void ReadSection(const std::string& line) {
        if (line.back() != ']') Fail("a key line must end with ']'");
        std::string name = line.substr(1, line.size() - 2);
        const bool deletion = !name.empty() && name[0] == '-';
        if (deletion) name.erase(0, 1);
        const size_t cut = name.find('\\');
        const std::string hive = name.substr(0, cut);
        std::string key_path = cut == std::string::npos ? std::string() : name.substr(cut + 1);
        while (!key_path.empty() && key_path.back() == '\\') key_path.pop_back();
        const Hive* found = nullptr;
        for (const Hive& h : kHives) {
            if (FoldCase(hive) == FoldCase(h.name)) found = &h;
        }
        if (found == nullptr) Fail("unknown root key \"" + hive + "\"");
        if (deletion) {
            store_->DeleteKey(found->root, FoldCase(key_path));
            current_ = nullptr;
        } else {
            current_ = &store_->AddKey(found->root, FoldCase(key_path), key_path, line_number_);
        }
        in_deleted_key_ = deletion;
    }

    // A quoted text starting at s[at] (the opening quote); at ends past the
    // closing quote. Only \\ and \" are escapes, as regedit writes them.
    std::string ReadQuoted(const std::string& s, size_t& at) const {
        std::string out;
        for (++at; at < s.size(); ++at) {
            const char c = s[at];
            if (c == '"') {
                ++at;
                return out;
            }
            // Steps onto the escaped character, which is then added like any other: a\"b in the
            // file becomes a"b, and the escaped quote does not end the text.
            if (c == '\\') {
                if (at + 1 >= s.size() || (s[at + 1] != '\\' && s[at + 1] != '"')) {
                    Fail("a backslash in quotes must be written \\\\ (or \\\" for a quote)");
                }
                ++at;
            }
            out += s[at];
        }
        Fail("a quoted text is not closed");
    }

    void ExpectEndOfValue(const std::string& rest) const {
        const std::string tail = Trim(rest);
        if (!tail.empty() && tail[0] != ';') Fail("unexpected text after the value: \"" + tail + "\"");
    }

    void ReadValue(const std::string& line) {
        size_t at = 0;
        std::string name;
        if (line[0] == '@') {
            at = 1;
        } else {
            name = ReadQuoted(line, at);
        }
        while (at < line.size() && IsBlank(line[at])) ++at;
        if (at >= line.size() || line[at] != '=') Fail("expected '=' after the value name");
        const std::string data = Trim(line.substr(at + 1));
        if (current_ == nullptr && !in_deleted_key_) Fail("a value before the first key");

        RegistryValue value;
        value.written_name = line[0] == '@' ? "@" : name;
        value.line = line_number_;
        if (data.size() >= 1 && data[0] == '-' && Trim(data.substr(1)).empty()) {
            if (current_ != nullptr) current_->erase(FoldCase(name));
            return;
        } else if (!data.empty() && data[0] == '"') {
            size_t pos = 0;
            value.kind = RegistryValue::Kind::String;
            value.text = ReadQuoted(data, pos);
            ExpectEndOfValue(data.substr(pos));
        } else if (StartsWithNoCase(data, "dword:")) {
            value.kind = RegistryValue::Kind::DWord;
            value.dword = ParseDWord(data.substr(6), name);
        } else if (StartsWithNoCase(data, "hex")) {
            value.kind = RegistryValue::Kind::Hex;
            ParseHex(data.substr(3), name, value);
        } else {
            Fail("value \"" + name + "\" has an unknown type: \"" + data + "\"");
        }
        if (current_ != nullptr) (*current_)[FoldCase(name)] = std::move(value);
    }

    // The digits are hexadecimal without a 0x: "1f" goes from 1 to 1 * 16 + 15 = 31. A longer run
    // shifts its top bits out of v, but it is counted in full and refused before v is used.
    uint32_t ParseDWord(const std::string& text, const std::string& name) const {
        size_t digits = 0;
        uint32_t v = 0;
        while (digits < text.size() && HexDigit(text[digits]) >= 0) {
            v = (v << 4) | static_cast<uint32_t>(HexDigit(text[digits]));
            ++digits;
        }
        const std::string tail = Trim(text.substr(digits));
        if (digits == 0 || digits > 8 || (!tail.empty() && tail[0] != ';')) {
            Fail("dword value \"" + name + "\" must be 1 to 8 hex digits");
        }
        return v;
    }

    // text follows "hex": ":aa,bb,.." or "(N):aa,bb,..", possibly continued
    // on the following lines after a trailing backslash.
    void ParseHex(std::string text, const std::string& name, RegistryValue& value) {
        if (!text.empty() && text[0] == '(') {
            const size_t close = text.find(')');
            // close is also the digit count plus one: 1 means empty parentheses, 9 means eight
            // digits. N is read as hex, so "(b)" is type 11.
            if (close == std::string::npos || close == 1 || close > 9)
                Fail("bad hex(N) type of value \"" + name + "\"");
            int type = 0;
            for (size_t i = 1; i < close; ++i) {
                if (HexDigit(text[i]) < 0) Fail("bad hex(N) type of value \"" + name + "\"");
                type = type * 16 + HexDigit(text[i]);
            }
            value.hex_type = type;
            text.erase(0, close + 1);
        }
        if (text.empty() || text[0] != ':') Fail("expected ':' after hex in value \"" + name + "\"");
        // Only the end of the text gathered so far is trimmed after each
        // line, so a value continued over many lines costs time in
        // proportion to its length; the parse of the bytes skips blanks.
        std::string bytes = Trim(text.substr(1));
        // Lines taken here are used up, so Run does not see them as lines of their own. "01,\"
        // followed by "  02" is gathered as "01,  02".
        while (!bytes.empty() && bytes.back() == '\\') {
            bytes.pop_back();
            if (next_ >= lines_.size()) Fail("hex value \"" + name + "\" continues past the end of the file");
            bytes += TakeLine();
            TrimEnd(bytes);
        }
        ParseHexBytes(bytes, name, value.bytes);
    }

    // Appends to out. An empty list gives no bytes and a comma after the last byte is accepted,
    // but "01,,02" fails because no digit follows the first comma.
    void ParseHexBytes(const std::string& text, const std::string& name, std::vector<uint8_t>& out) const {
        size_t at = 0;
        const auto skip_blanks = [&] {
            while (at < text.size() && IsBlank(text[at])) ++at;
        };
        skip_blanks();
        while (at < text.size() && text[at] != ';') {
            int v = 0;
            size_t digits = 0;
            // Reads up to three digits so that a run that is too long shows: "123" stops with
            // digits at 3 and is refused, rather than being split into two bytes.
            while (at < text.size() && HexDigit(text[at]) >= 0 && digits < 3) {
                v = v * 16 + HexDigit(text[at++]);
                ++digits;
            }
            if (digits == 0 || digits > 2) Fail("hex value \"" + name + "\" must be bytes of two hex digits");
            out.push_back(static_cast<uint8_t>(v));
            skip_blanks();
            if (at < text.size() && text[at] == ',') {
                ++at;
                skip_blanks();
            } else if (at < text.size() && text[at] != ';') {
                Fail("hex value \"" + name + "\" must be bytes separated by commas");
            }
        }
    }

    std::string path_;
    std::shared_ptr<RegistryStore> store_;
    std::vector<std::string> lines_;
    // Index of the next line to take; line_number_ is the 1-based number of the last one taken.
    size_t next_ = 0;
    size_t line_number_ = 0;
    // Points into store_. Null before the first section and inside a deleted key.
    RegistryValues* current_ = nullptr;
    bool in_deleted_key_ = false;
};

}  // namespace

std::shared_ptr<const RegistryStore> ParseRegistryStore(const std::string& text, const std::string& path) {
    return Parser(text, path).Run();
}

}  // namespace KorRegistry
