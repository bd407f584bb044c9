// bwcmd's command line: what each accepted line means, and a clear one-line refusal for every
// mistake before anything runs.

#include <gtest/gtest.h>

#include "cmd/options.h"

namespace {

// Each case passes a braced word list. A TUsageError from ParseCommandLine is not caught here, so
// it reaches the caller.
TCmdOptions Parse(std::vector<std::string> args) { return ParseCommandLine(args); }

// Each block parses one accepted line and checks only the fields that line sets. Every other field
// keeps its default.
TEST(CmdOptions, AcceptedLines) {
  {
    const TCmdOptions o = Parse({"login", "--user", "a@b.cd", "--password-file=/tmp/pw"});
    EXPECT_EQ(o.Command, "login");
    EXPECT_EQ(o.User, "a@b.cd");
    EXPECT_EQ(o.PasswordFile, "/tmp/pw");
  }
  {
    // Global options may come before the command.
    const TCmdOptions o = Parse({"--service", "http://127.0.0.1:1/", "signup", "--newsletter"});
    EXPECT_EQ(o.Command, "signup");
    EXPECT_EQ(o.Service, "http://127.0.0.1:1/");
    EXPECT_TRUE(o.Newsletter);
  }
  {
    // After "--", "-b" is taken as an operand, not an option. Operands keep their order across the
    // separator, and "rename" is stored as 1.
    const TCmdOptions o = Parse({"restore", "--to", "out", "--flat", "--conflict", "rename", "a", "--", "-b"});
    EXPECT_EQ(o.To, "out");
    EXPECT_EQ(o.Layout, TRestoreLayout::Flat);
    EXPECT_EQ(o.Conflict, 1);
    EXPECT_EQ(o.Operands, (std::vector<std::string>{"a", "-b"}));
  }
  {
    // With nothing given, Layout and Conflict stay empty optionals, so "not chosen" can be told
    // apart from any chosen value.
    const TCmdOptions o = Parse({"restore"});
    EXPECT_FALSE(o.Layout.has_value());
    EXPECT_FALSE(o.Conflict.has_value());
    EXPECT_TRUE(o.To.empty());
  }
  {
    // The first word after select becomes SubCommand and the rest become Operands. "y z" stays one
    // operand because the words arrive already split.
    const TCmdOptions o = Parse({"select", "remove", "x", "y z"});
    EXPECT_EQ(o.SubCommand, "remove");
    EXPECT_EQ(o.Operands, (std::vector<std::string>{"x", "y z"}));
  }
  EXPECT_TRUE(Parse({"backup", "--count"}).Count);
  EXPECT_EQ(Parse({"sets", "--use", "abc"}).UseSet, "abc");
  EXPECT_TRUE(Parse({"sets", "--new"}).NewSet);
  // Help needs no valid rest: "bwcmd backup --help" and "bwcmd --help" both show it.
  EXPECT_TRUE(Parse({"--help"}).Help);
  EXPECT_TRUE(Parse({"select", "-h"}).Help);
  for (const char* rule : {"overwrite", "rename", "skip", "ask"}) {
    EXPECT_TRUE(Parse({"restore", "--conflict", rule}).Conflict.has_value()) << rule;
  }
  EXPECT_EQ(Parse({"restore", "--conflict", "overwrite"}).Conflict, 0);
  EXPECT_EQ(Parse({"restore", "--conflict", "skip"}).Conflict, 2);
  EXPECT_EQ(Parse({"restore", "--conflict", "ask"}).Conflict, 3);
  {
    // --retries placed before the command and --retry-pause placed after it both land in the same
    // struct. "0.25" is read as a fractional number of seconds.
    const TCmdOptions o = Parse({"--retries", "5", "backup", "--retry-pause", "0.25"});
    EXPECT_EQ(o.Retries, 5);
    EXPECT_DOUBLE_EQ(o.RetryPauseSeconds, 0.25);
    EXPECT_FALSE(Parse({"backup"}).Retries.has_value());  // the runtime picks by the terminal
  }
  {
    // "0" is kept as a second operand, because --machine is a flag and takes no value.
    const TCmdOptions o = Parse({"config", "--machine", "md5_pause", "0"});
    EXPECT_TRUE(o.Machine);
    EXPECT_EQ(o.Operands, (std::vector<std::string>{"md5_pause", "0"}));
    EXPECT_TRUE(Parse({"config", "--unset", "CA_FILE"}).Unset);
    EXPECT_TRUE(Parse({"proxy", "--forget"}).Forget);
    // proxy accepts --user together with --password-file. With --forget instead, the same --user
    // is refused (see the mistakes table).
    EXPECT_EQ(Parse({"proxy", "--user", "u", "--password-file", "f"}).User, "u");
  }
}

// Every line here must throw TUsageError. Its text must contain the expected part, fit on one line
// and never contain the refused password.
TEST(CmdOptions, MistakesAreRefusedWithTheirReason) {
  struct TCase {
    std::vector<std::string> Args;
    std::string Expected;  // part of the message
  };
  const TCase cases[] = {
      {{}, "no command"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"backup", "--bogus"}, "unknown option --bogus"},
      {{"backup", "--to", "x"}, "--to does not apply to 'backup'"},
      {{"login", "--user"}, "--user needs a value"},
      {{"login", "--user="}, "--user needs a value"},
      {{"backup", "--count=1"}, "--count takes no value"},
      {{"login", "--password", "secret"}, "passwords are not taken from the command line"},
      {{"login", "--password=secret"}, "passwords are not taken from the command line"},
      {{"restore", "--conflict", "maybe"}, "--conflict wants overwrite, rename, skip or ask"},
      {{"restore", "--to", "d", "--flat", "--structure"}, "exclude each other"},
      {{"restore", "--flat"}, "--flat needs --to DIR"},
      {{"sets", "--use", "a", "--new"}, "--use and --new exclude each other"},
      {{"select"}, "select needs 'add' or 'remove'"},
      {{"select", "toggle", "x"}, "select wants 'add' or 'remove'"},
      {{"select", "add"}, "needs at least one PATH"},
      {{"status", "extra"}, "'status' takes no operand"},
      {{"backup", "/home"}, "'backup' takes no operand"},
      {{"backup", "--retries", "many"}, "--retries wants a number from 0 to 100"},
      {{"backup", "--retries", "101"}, "--retries wants a number from 0 to 100"},
      {{"backup", "--retries=-1"}, "--retries wants a number"},
      {{"backup", "--retry-pause", "soon"}, "--retry-pause wants seconds"},
      {{"backup", "--retry-pause", "nan"}, "--retry-pause wants seconds"},
      {{"config", "A", "B", "C"}, "config takes NAME and VALUE at most"},
      {{"config", "--unset"}, "--unset needs a NAME"},
      {{"config", "--unset", "A", "B"}, "config takes NAME and VALUE at most"},
      {{"backup", "--machine"}, "--machine does not apply to 'backup'"},
      {{"proxy", "--user", "u", "--forget"}, "exclude each other"},
      {{"proxy", "--password-file", "f"}, "--password-file needs --user NAME"},
  };
  // The cases run independently, so one accepted line does not stop the remaining checks.
  for (const TCase& c : cases) {
    std::string joined;
    // joined exists only for failure messages, so its trailing space is harmless.
    for (const auto& a : c.Args) joined += a + " ";
    try {
      // If nothing is thrown, ADD_FAILURE records the case and the loop goes on. An exception
      // other than TUsageError is not caught and fails the whole test.
      ParseCommandLine(c.Args);
      ADD_FAILURE() << "accepted: " << joined;
    } catch (const TUsageError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(c.Expected), std::string::npos) << joined << "-> " << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << "not one line: " << message;
      // A refused password must never be echoed back.
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
  }
}

// UsageText(command) must start with "usage: bwcmd <command>" and mention --help. The general text
// from UsageText("") must name every command.
TEST(CmdOptions, EveryCommandHasHelp) {
  for (const char* command :
       {"login", "signup", "sets", "backup", "restore", "ls", "status", "select", "config", "proxy"}) {
    const std::string text = UsageText(command);
    // rfind with start position 0 can only match at the very beginning, so it returns 0 exactly
    // when the text starts with the prefix.
    EXPECT_EQ(text.rfind(std::string("usage: bwcmd ") + command, 0), 0u) << text;
    EXPECT_NE(text.find("--help"), std::string::npos) << command;
    EXPECT_NE(UsageText("").find(command), std::string::npos) << command;
  }
}

}  // namespace
