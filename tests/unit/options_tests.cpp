// The command line: what each option sets, and one clear error for bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/option_text.h"
#include "core/window_id.h"
#include "host/parallel_renderer.h"
#include "program/options.h"
#include "tests/unit/argv.h"

namespace {

// What one run of the parser gave back: its return value, the options it filled in and its error
// text. parse() returns it by value, so a test can read a field straight off the call, as in
// parse({"-h"}).options.help, or keep it and check ok before looking at the options. A refused
// command line is judged by error, often compared whole, so rewording a message in the parser
// means rewording it here too.
struct Parsed {
    bool ok;
    Options options;
    std::string error;
};

// Puts "quadweb" in the program name's place, since args holds only what the user would type after
// it. The Argv is gone when this returns, so whatever Options keeps of an argument must be its own
// copy and not a pointer into argv. Tests that name no platform check the Linux rules.
Parsed parse(std::vector<std::string> args, Platform platform = Platform::on_linux) {
    Argv a("quadweb", std::move(args));
    Parsed p;
    p.ok = parse_options(a.argc(), a.argv(), platform, &p.options, &p.error);
    return p;
}

// The options a --help text lists: the name at the start of each entry.
std::vector<std::string> listed_options(const std::string& help) {
    // An entry is a line indented by exactly two spaces and starting with two dashes. Deeper
    // indented continuation lines do not match even when they mention an option, and neither would
    // an entry on the very first line, as the search needs the newline before it.
    std::vector<std::string> names;
    size_t at = 0;
    while ((at = help.find("\n  --", at)) != std::string::npos) {
        // Steps over the newline and the two spaces to the first dash, so "\n  --fps N" yields
        // "--fps". It also moves past the match just found, without which the next search would
        // find the same entry for ever.
        at += 3;
        // If the text ends right after a name, find_first_of returns npos and the count becomes
        // huge; substr then cuts it to what is left.
        names.push_back(help.substr(at, help.find_first_of(" \n", at) - at));
    }
    return names;
}

bool lists(const std::string& help, const std::string& name) {
    // Whole names are compared because a plain search of the help would find "--window" inside
    // "--window-id".
    const std::vector<std::string> names = listed_options(help);
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(Options, NoArgumentsMeanTheClassicRun) {
    const Parsed p = parse({});
    ASSERT_TRUE(p.ok);
    EXPECT_FALSE(p.options.window);
    EXPECT_FALSE(p.options.headless);
    // Zero is a seed and a frame count a user may ask for, so "not given" has to be a negative
    // number for both. For fps it can be 0, as --fps takes nothing below 1.
    EXPECT_LT(p.options.seed, 0);
    EXPECT_LT(p.options.frames, 0);
    EXPECT_EQ(p.options.fps, 0);
    EXPECT_TRUE(p.options.save_path.empty());
}

TEST(Options, EveryOptionSetsItsValue) {
    // Mixes the two ways of giving a value, as the next argument and after an equals sign. Both
    // must reach the same field.
    const Parsed p =
        parse({"--window", "--seed", "65535", "--frames=0", "--fps", "60", "--save", "out.png"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.options.window);
    EXPECT_EQ(p.options.seed, 65535);
    EXPECT_EQ(p.options.frames, 0);
    EXPECT_EQ(p.options.fps, 60);
    EXPECT_EQ(p.options.save_path, "out.png");

    // The frame count is the largest an int64_t holds, so it must get through unclipped.
    // --headless is refused without --frames, which is why the two come together.
    const Parsed h = parse({"--headless", "--frames", "9223372036854775807", "--seed=0"});
    ASSERT_TRUE(h.ok) << h.error;
    EXPECT_TRUE(h.options.headless);
    EXPECT_EQ(h.options.frames, INT64_MAX);
    EXPECT_EQ(h.options.seed, 0);
}

TEST(Options, ThreadsAreANumberOrAuto) {
    struct Case {
        std::vector<std::string> args;
        int32_t threads;
    };
    // No option and the word auto must stay two different values, THREADS_DEFAULT and
    // THREADS_AUTO. The 64 here and the refused 65 in the BadOptions table hold only while
    // PARALLEL_MAX_THREADS is 64, so a new maximum means changing those literals as well.
    for (const Case& c : {Case{{}, THREADS_DEFAULT}, Case{{"--threads", "auto"}, THREADS_AUTO},
                          Case{{"--threads=1"}, 1}, Case{{"--threads", "64"}, 64}}) {
        const Parsed p = parse(c.args);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.options.threads, c.threads);
    }
}

TEST(Options, SeedIsANumberOrRandom) {
    struct Case {
        std::vector<std::string> args;
        int32_t seed;
    };
    // SEED_FROM_CLOCK stands for no --seed at all and SEED_RANDOM for the word random. Neither may
    // fall within 0 to 65535, where each number is a seed of its own.
    for (const Case& c : {Case{{}, SEED_FROM_CLOCK}, Case{{"--seed", "random"}, SEED_RANDOM},
                          Case{{"--seed=random"}, SEED_RANDOM}, Case{{"--seed", "0"}, 0},
                          Case{{"--seed=65535"}, 65535}}) {
        const Parsed p = parse(c.args);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.options.seed, c.seed);
    }
}

// A number outside its range is refused in words made from the table's own
// bounds, at both ends of every range, so a bound changed in one place
// changes the message with it. --frames says what the DOS entry says.
TEST(Options, RangeMessagesNameTheBoundsTheTableChecks) {
    // The top of the thread range is read from the renderer's constant, so the expected message
    // follows it. The other bounds below are written out and must be changed by hand along with
    // the parser's.
    const std::string threads_hi = std::to_string(PARALLEL_MAX_THREADS);
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The words random and auto belong to the messages of the options that take them, and 'Random'
    // shows that case matters. --record-every is given here without --record, yet the range
    // message is expected, so a value must be checked before the rule that ties the two options
    // together.
    const Case cases[] = {
        {{"--seed", "65536"}, "--seed needs random or a whole number from 0 to 65535, not '65536'"},
        {{"--seed", "Random"},
         "--seed needs random or a whole number from 0 to 65535, not 'Random'"},
        {{"--frames", "-1"}, std::string(OPTION_BAD_FRAMES) + " '-1'"},
        {{"--fps", "0"}, "--fps needs a whole number from 1 to 1000000, not '0'"},
        {{"--fps", "1000001"}, "--fps needs a whole number from 1 to 1000000, not '1000001'"},
        {{"--cycle", "86401"},
         "--cycle needs a whole number of seconds from 0 to 86400, not '86401'"},
        {{"--cycle-frames", "0"},
         "--cycle-frames needs a whole number from 1 to 9223372036854775807, not '0'"},
        {{"--record-every", "1000001"},
         "--record-every needs a whole number from 1 to 1000000, not '1000001'"},
        {{"--threads", "0"},
         "--threads needs auto or a whole number from 1 to " + threads_hi + ", not '0'"},
        {{"--threads", std::to_string(PARALLEL_MAX_THREADS + 1)},
         "--threads needs auto or a whole number from 1 to " + threads_hi + ", not '" +
             std::to_string(PARALLEL_MAX_THREADS + 1) + "'"},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_FALSE(p.ok) << c.args[0];
        EXPECT_EQ(p.error, c.error);
    }
    // And the bounds themselves are taken.
    for (const std::vector<std::string>& ok :
         {std::vector<std::string>{"--fps", "1000000"},
          {"--cycle", "86400"},
          {"--record-every", "1000000", "--record", "x.gif"},
          {"--threads", std::to_string(PARALLEL_MAX_THREADS)}}) {
        // --record follows --record-every in its list, so the parser may look for the missing
        // recording only once it has read all the arguments.
        const Parsed p = parse(ok);
        EXPECT_TRUE(p.ok) << p.error;
    }
}

// Every number an option takes has two ends, and its message states both:
// a number past the top (even past what 64 bits hold) is told where the
// range ends, and the ends stated are the ones taken, the numbers just
// outside them refused.
TEST(Options, EveryRangeMessageStatesBothBoundsItChecks) {
    const std::string help = usage_text(Platform::on_linux);
    int numeric = 0;
    for (const std::string& name : listed_options(help)) {
        // Its values are refused with a message about X11 window ids, which has no "from ... to
        // ..." to take apart.
        if (name == "--window-id") continue;  // a window id, not a count
        // The space after the name keeps "--cycle" from finding the entry of "--cycle-frames".
        const size_t entry = help.find("\n  " + name + " ");
        // The 4 is the newline, the two spaces and the space after the name. For "\n  --fps N"
        // that is entry + 9, the place of the N. A flag followed by two or more spaces gets an
        // empty value name here and is skipped below.
        const size_t value_at = entry + 4 + name.size();
        const std::string value_name = help.substr(value_at, help.find(' ', value_at) - value_at);
        // rfind with position 0 can match only at the very start, so it is a prefix test for a
        // number that has a word as its alternative. A new numeric option is checked by this test
        // only if its help entry uses one of these value names.
        if (value_name != "N" && value_name.rfind("N|", 0) != 0 && value_name != "SECONDS" &&
            value_name != "K") {
            continue;  // a file, a display's name
        }
        ++numeric;
        // --record-every is taken only with a recording.
        const std::vector<std::string> extra = name == "--record-every"
                                                   ? std::vector<std::string>{"--record", "x.gif"}
                                                   : std::vector<std::string>{};
        // Puts the extra arguments after the option under test, so each call is a complete command
        // line whose one doubtful part is the value.
        const auto with = [&](const std::string& value) {
            std::vector<std::string> args = {name, value};
            args.insert(args.end(), extra.begin(), extra.end());
            return parse(args);
        };
        // The first is one more than INT64_MAX, the second is past what even an unsigned 64-bit
        // number holds. Both must be refused with the range message and quoted back exactly as
        // typed.
        for (const std::string huge : {"9223372036854775808", "99999999999999999999"}) {
            const Parsed p = with(huge);
            ASSERT_FALSE(p.ok) << name << " " << huge;
            // Each search starts where the last one ended, and one that starts at npos finds
            // nothing, so the assertion below catches any missing piece. The 6 and 4 further down
            // are the lengths of " from " and " to ": "from 1 to 1000000, not" gives lo "1" and hi
            // "1000000".
            const size_t from = p.error.find(" from ");
            const size_t to = p.error.find(" to ", from);
            const size_t end = p.error.find(", not '" + huge + "'", to);
            ASSERT_TRUE(from != std::string::npos && to != std::string::npos &&
                        end != std::string::npos)
                << name << ": " << p.error;
            const std::string lo = p.error.substr(from + 6, to - from - 6);
            const std::string hi = p.error.substr(to + 4, end - to - 4);
            EXPECT_TRUE(with(lo).ok) << name << " " << lo;
            EXPECT_TRUE(with(hi).ok) << name << " " << hi;
            // The 1ULL makes the sum unsigned. For --cycle-frames hi is INT64_MAX, and adding a
            // signed 1 would overflow; this way the text becomes 9223372036854775808.
            EXPECT_FALSE(with(std::to_string(std::stoll(hi) + 1ULL)).ok) << name << " " << hi;
            // Below a range that starts at 0 there are only negative numbers, so the step down is
            // tried just for ranges such as --fps, where 1 leads to 0.
            if (lo != "0") {
                EXPECT_FALSE(with(std::to_string(std::stoll(lo) - 1)).ok) << name << " " << lo;
            }
        }
    }
    // Guards against a change in the help's layout that would make the loop skip its entries and
    // pass without checking anything.
    EXPECT_GE(numeric, 6);
}

TEST(Options, ScreensaverSpellingsAndCycles) {
    // 0 is a value --cycle accepts, which is why an absent cycle is -1, as the second command line
    // here shows. An absent window id is -1 too.
    const Parsed r = parse({"-root", "--cycle", "0"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.options.root);
    EXPECT_EQ(r.options.window_id, -1);
    EXPECT_EQ(r.options.cycle_seconds, 0);

    const Parsed w = parse({"-window-id", "0x1A00003", "--cycle-frames=250"});
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_FALSE(w.options.root);
    EXPECT_EQ(w.options.window_id, 0x1A00003);
    EXPECT_EQ(w.options.cycle_frames, 250);
    EXPECT_EQ(w.options.cycle_seconds, -1);

    EXPECT_EQ(parse({"--window-id", "27262979"}).options.window_id, 27262979);
    // The largest 32-bit id must come back as a positive number. Kept in a signed 32-bit field it
    // would read as -1, the mark for no window id.
    EXPECT_EQ(parse({"--window-id=0xffffffff"}).options.window_id, 0xFFFFFFFFll);
    EXPECT_EQ(parse({"--root", "--cycle", "86400"}).options.cycle_seconds, 86400);

    // As xscreensaver-settings runs a preview: the command, then --window-id.
    const Parsed preview = parse({"--root", "--window-id", "0x3a00007"});
    // --root and --window-id are allowed together and neither clears the other; the parser hands
    // on both and leaves the choice to the code that uses them.
    ASSERT_TRUE(preview.ok) << preview.error;
    EXPECT_TRUE(preview.options.root);
    EXPECT_EQ(preview.options.window_id, 0x3A00007);
}

// As XScreenSaver's own hacks take them when a user tries one by hand:
// -window for a window of its own, -display NAME for the X display.
TEST(Options, HackSpellingsOfAWindowAndADisplay) {
    struct Case {
        std::vector<std::string> args;
        bool window;
        std::string display;
    };
    // An option that takes a value takes the next argument whatever it looks like, so in
    // "--display -window" the second word is the display's name and no window is asked for. An
    // empty display means none was given.
    for (const Case& c : {Case{{"-window"}, true, ""}, Case{{"-display", ":1"}, false, ":1"},
                          Case{{"-window", "-display", "host:0.1"}, true, "host:0.1"},
                          Case{{"--display=:7", "--window"}, true, ":7"},
                          Case{{"--display", "-window"}, false, "-window"}, Case{{}, false, ""}}) {
        const Parsed p = parse(c.args);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.options.window, c.window);
        EXPECT_EQ(p.options.display, c.display);
    }
    EXPECT_TRUE(parse({"-window"}, Platform::on_windows).options.window);
}

// --save writes a PNG: its name says so, or has no extension at all (a
// device, a pipe, a FIFO), as --record's GIF; any other extension is refused
// before anything starts.
TEST(Options, SaveTakesAPngNameOrOneWithoutAnExtension) {
    // Only the part after the last slash counts, so the dot in "pictures.d/web" is no extension.
    // Case is ignored, and a bare dot at the end, as in "web.", counts as having none.
    for (const char* name : {"web.png", "WEB.PNG", "web.Png", "/dev/stdout", "web", ".png",
                             "pictures.d/web", "./web.png", "a.b/c.png", "web."}) {
        for (Platform platform : {Platform::on_linux, Platform::on_windows}) {
            const Parsed p = parse({"--save", name}, platform);
            EXPECT_TRUE(p.ok) << name << ": " << p.error;
        }
    }
    // The last extension decides: "web.png.bak" is refused although .png occurs in it, and a .png
    // directory does not help "a.png/b.jpeg".
    for (const char* name : {"web.jpg", "web.gif", "web.png.bak", "/tmp/x.bmp", "a.png/b.jpeg"}) {
        for (Platform platform : {Platform::on_linux, Platform::on_windows}) {
            const Parsed p = parse({"--save", name}, platform);
            EXPECT_FALSE(p.ok) << name;
            EXPECT_EQ(p.error,
                      std::string("--save writes FILE.png (a name without an extension is a PNG "
                                  "too), not '") +
                          name + "'");
        }
    }
}

// As XSCREENSAVER_WINDOW is read too.
TEST(Options, WindowIdsInHexadecimalOrDecimal) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t id;
    };
    // 4294967297 is 2^32 + 1 and 18446744073709551617 is 2^64 + 1; cut to 32 or 64 bits, each
    // would become window 1. Size is judged by value and not by length, so leading zeros are fine.
    // Signs and spaces are refused, which strtoul alone would not do, as it skips leading white
    // space and accepts a minus.
    const Case cases[] = {{"0x1a00003", true, 0x1A00003},
                          {"0X1A00003", true, 0x1A00003},
                          {"27262979", true, 27262979},
                          {"4294967295", true, 0xFFFFFFFF},
                          {"0", false, 0},
                          {"0x", false, 0},
                          {"0x0", false, 0},
                          {"4294967296", false, 0},
                          // Too large for any window: refused, never wrapped
                          // round to a small number that may name one.
                          {"18446744073709551617", false, 0},
                          {"99999999999999999999", false, 0},
                          {"4294967297", false, 0},
                          {"0x10000000000000001", false, 0},
                          {"0x0000000100000001", false, 0},
                          {"00000000000000000000042", true, 42},
                          {"0x00000000000000ffffffff", true, 0xFFFFFFFF},
                          {"0x100000000", false, 0},
                          {"-5", false, 0},
                          {"0x-5", false, 0},
                          {" 12", false, 0},
                          {"12 ", false, 0},
                          {"0x1g", false, 0},
                          {"1a", false, 0},
                          {"", false, 0}};
    for (const Case& c : cases) {
        uint32_t id = 0;
        EXPECT_EQ(parse_window_id(c.text, &id), c.ok) << "'" << c.text << "'";
        // After a refusal only the return value is checked; what is then left in id is not laid
        // down here.
        if (c.ok) {
            EXPECT_EQ(id, c.id) << "'" << c.text << "'";
        }
    }
}

TEST(Options, HelpAndVersionNeedNothingElse) {
    EXPECT_TRUE(parse({"--help"}).options.help);
    EXPECT_TRUE(parse({"-h"}).options.help);
    EXPECT_TRUE(parse({"--seed", "1", "-h"}, Platform::on_windows).options.help);
    // --headless without --frames is an error by itself, but --version must be recognised beside
    // it all the same.
    EXPECT_TRUE(parse({"--headless", "--version"}).options.version);
}

// Windows users ask for the help as Windows' own programs take it; on Linux
// those words are unknown options, as they always were.
TEST(Options, WindowsSpellingsOfHelpOnWindowsOnly) {
    for (const char* spelling : {"/?", "-?", "/h", "/H"}) {
        SCOPED_TRACE(spelling);
        const Parsed w = parse({spelling}, Platform::on_windows);
        ASSERT_TRUE(w.ok) << w.error;
        EXPECT_TRUE(w.options.help);
        // The message must quote the spelling as typed, including the capital in /H.
        const Parsed l = parse({spelling}, Platform::on_linux);
        EXPECT_FALSE(l.ok);
        EXPECT_EQ(l.error, std::string("unknown option '") + spelling + "'");
    }
    EXPECT_NE(std::string(usage_text(Platform::on_windows)).find("(also -h, /?, -? and /h)"),
              std::string::npos);
}

// Each program's --help lists exactly the options it takes: every option of
// the table is either listed on a platform or refused there as not
// available, never listed and refused (the Windows program once listed
// --terminal, --root, --window-id and --threads, which it refuses).
TEST(Options, EachPlatformsHelpListsExactlyWhatItTakes) {
    const std::string linux_help = usage_text(Platform::on_linux);
    const std::string windows_help = usage_text(Platform::on_windows);
    // An option added to or dropped from the Linux help must change this count. It also shows that
    // listed_options still understands the layout, since the loop below visits only the names it
    // finds.
    ASSERT_EQ(listed_options(linux_help).size(), 18u);
    for (const std::string& name : listed_options(linux_help)) {
        for (Platform platform : {Platform::on_linux, Platform::on_windows}) {
            SCOPED_TRACE(name + (platform == Platform::on_linux ? " on Linux" : " on Windows"));
            // Each name is tried bare, so many of these calls fail for want of a value or of a
            // companion option. That does not matter, as only the words "not available" are looked
            // for. It does mean the platform must be checked before the missing value, or
            // --threads alone would give the wrong error on Windows.
            const std::string error = parse({name}, platform).error;
            const bool refused = error.find("not available") != std::string::npos;
            // Exactly one of the two may hold: listed or refused. The names come from the Linux
            // help, so on Linux none may be refused this way.
            EXPECT_NE(lists(usage_text(platform), name), refused) << error;
            if (refused) {
                EXPECT_EQ(error, name + " is not available on Windows");
            }
        }
    }
    // Named outright, so that listing one of them in the Windows help and accepting it there,
    // which the loop above would let pass, still fails.
    for (const char* name : {"--terminal", "--root", "--window-id", "--display", "--threads"}) {
        EXPECT_FALSE(lists(windows_help, name)) << name;
    }
    // The spellings screensaver daemons use are refused by the name they stand for.
    EXPECT_EQ(parse({"-root"}, Platform::on_windows).error, "--root is not available on Windows");
    EXPECT_EQ(parse({"-window-id", "5"}, Platform::on_windows).error,
              "--window-id is not available on Windows");
    EXPECT_EQ(parse({"-display", ":0"}, Platform::on_windows).error,
              "--display is not available on Windows");
    // One thread only: --threads 1 too, as the help does not list it.
    EXPECT_EQ(parse({"--threads", "1"}, Platform::on_windows).error,
              "--threads is not available on Windows");
    // What it takes, it takes as the Linux program does.
    const Parsed w = parse({"--window", "--seed", "random", "--fps", "60", "--record", "r.gif",
                            "--record-every", "3", "--cycle", "5", "--save", "s.png"},
                           Platform::on_windows);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.options.seed, SEED_RANDOM);
    EXPECT_EQ(w.options.record_every, 3);
    EXPECT_EQ(w.options.cycle_seconds, 5);
}

// The Windows program's help says nothing of what only the Linux program
// has: X11 windows, signals, devices under /dev, video.
TEST(Options, TheWindowsHelpSpeaksOfWindows) {
    const std::string help = usage_text(Platform::on_windows);
    // These are plain, case-sensitive substring searches, so a longer word that contains one of
    // them, such as "subtitle", fails as well.
    for (const char* word : {"X11", "SIGTERM", "SIGINT", "/dev/", "mp4", "video", "title"}) {
        EXPECT_EQ(help.find(word), std::string::npos) << word;
    }
    for (const char* word : {"Ctrl+C", "NUL", "--record-every K", "--headless"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
}

struct BadCase {
    std::vector<std::string> args;
    std::string mentions;  // the error names the problem
};

class BadOptions : public testing::TestWithParam<BadCase> {};

// Only a fragment of the message is compared, so the rest may be reworded freely, but it must stay
// on one line and without a newline at its end.
TEST_P(BadOptions, AreRefusedWithOneLineNamingTheProblem) {
    const Parsed p = parse(GetParam().args);
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.error.find(GetParam().mentions), std::string::npos) << p.error;
    EXPECT_EQ(p.error.find('\n'), std::string::npos);
}

// Several rows fix fine distinctions. "--threads" has no value while "--threads=" has an empty
// one, and both are refused. The single-dash spellings take no equals sign, so "-window=1" is
// unknown as a whole, where "--window=yes" is known but takes no value. Numbers must be bare
// digits: " 5", "+5", "12x" and "1e3" all fail.
INSTANTIATE_TEST_SUITE_P(
    Table, BadOptions,
    testing::Values(
        BadCase{{"--fast"}, "unknown option '--fast'"}, BadCase{{"-w"}, "unknown option '-w'"},
        BadCase{{"window"}, "unknown option 'window'"},
        BadCase{{"--seed"}, "'--seed' needs a value"}, BadCase{{"--seed", "65536"}, "--seed"},
        BadCase{{"--seed", "-1"}, "--seed"}, BadCase{{"--seed", "12x"}, "12x"},
        BadCase{{"--seed", " 5"}, "--seed"}, BadCase{{"--seed", "+5"}, "--seed"},
        BadCase{{"--frames", ""}, "--frames"},
        BadCase{{"--frames", "9223372036854775808"}, "--frames"},
        BadCase{{"--frames", "1e3"}, "1e3"}, BadCase{{"--fps", "0"}, "--fps"},
        BadCase{{"--save="}, "--save needs a file name"},
        BadCase{{"--window=yes"}, "takes no value"},
        BadCase{{"--headless"}, "--headless needs --frames"},
        BadCase{{"--headless", "--window", "--frames", "1"}, "cannot be used together"},
        BadCase{{"--terminal", "--window"}, "--terminal and --window cannot"},
        BadCase{{"--headless", "--frames", "1", "--terminal"}, "--terminal and --headless cannot"},
        BadCase{{"--terminal=1"}, "takes no value"},
        BadCase{{"--threads", "0"}, "--threads needs auto or"},
        BadCase{{"--threads", "65"}, "'65'"}, BadCase{{"--threads", "Auto"}, "'Auto'"},
        BadCase{{"--threads="}, "--threads"}, BadCase{{"--threads"}, "'--threads' needs a value"},
        BadCase{{"--window-id"}, "'--window-id' needs a value"},
        BadCase{{"-display"}, "'-display' needs a value"},
        BadCase{{"--display="}, "--display needs an X display name"},
        BadCase{{"-window=1"}, "unknown option '-window=1'"},
        BadCase{{"-window", "--headless", "--frames", "1"}, "cannot be used together"},
        BadCase{{"-help"}, "unknown option '-help'"},
        BadCase{{"--window-id", "root"}, "--window-id needs an X11 window id"},
        BadCase{{"-window-id", "0"}, "'0'"}, BadCase{{"-root=1"}, "unknown option '-root=1'"},
        BadCase{{"--root", "--window"}, "--root and --window cannot"},
        BadCase{{"--window-id", "5", "--terminal"}, "--window-id and --terminal cannot"},
        BadCase{{"--root", "--headless", "--frames", "1"}, "--root and --headless"},
        BadCase{{"--cycle", "86401"}, "--cycle needs a whole number of seconds"},
        BadCase{{"--cycle-frames", "0"}, "--cycle-frames needs"},
        BadCase{{"--cycle", "5", "--cycle-frames", "5"}, "--cycle and --cycle-frames"}),
    [](const testing::TestParamInfo<BadCase>& info) {
        // Test names may hold only letters, digits and underscores, which rules out using the
        // arguments. The number is the row's place in the table, so a row added in the middle
        // renames those after it.
        return "case" + std::to_string(info.index);
    });

TEST(RecordOptions, BadValuesAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string error;  // "" when accepted
    };
    const Case cases[] = {
        {{"--record", "a.gif", "--record-every", "7"}, ""},
        {{"--record=a.gif"}, ""},
        {{"--record"}, "option '--record' needs a value"},
        {{"--record="}, "--record needs a file name"},
        {{"--record", "a.gif", "--record-every", "0"},
         "--record-every needs a whole number from 1 to 1000000, not '0'"},
        {{"--record", "a.gif", "--record-every", "x"},
         "--record-every needs a whole number from 1 to 1000000, not 'x'"},
        {{"--record-every", "5"}, "--record-every needs --record FILE.gif"},
    };
    for (const Case& c : cases) {
        Argv argv("quadweb", c.args);
        Options o;
        std::string error;
        const bool ok = parse_options(argv.argc(), argv.argv(), Platform::on_linux, &o, &error);
        // An empty expected error means the line must be accepted. The comparison after it then
        // also requires an accepted line to leave the error text untouched.
        EXPECT_EQ(ok, c.error.empty()) << c.args[0];
        EXPECT_EQ(error, c.error);
        if (ok) {
            // Checked for every accepted row, so a new one has to record to a.gif too.
            EXPECT_EQ(o.record_path, "a.gif");
        }
    }
}

}  // namespace
