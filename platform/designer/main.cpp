// The designer host of one framework generation. The arguments are one command in words
// ("install FILE"); -c runs a whole command line given as one argument, -f the lines of a file;
// with none of these, or with "-", commands come from standard input, one a line, after a
// prompt when that is a terminal. The exit status is 1 when any command failed, 2 for a usage
// error.
#include "Designer.h"
#include "LineInput.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#ifndef DESIGNER_VERSION
#define DESIGNER_VERSION "0"
#endif

namespace {

struct Step {
  enum Kind { Words, Line, File, Input } kind;
  std::vector<std::string> words; // Words
  std::string text;               // the line of Line, the file name of File
};

struct UsageError {
  std::string message;
};

void WriteUsage(const std::string &program) {
  std::cout << "Usage: " << program << " [-c COMMAND_LINE]... [-f FILE]... [COMMAND [ARG]...]\n"
            << "       " << program << " [-]\n"
            << "       " << program << " --help | --version\n"
            << "Runs the command given in words (\"install FILE\"); -c runs a whole command line\n"
            << "given as one argument and -f the lines of a file, each in turn. Without a\n"
            << "command, or with -, reads command lines from standard input (with a prompt and\n"
            << "line editing at a terminal).\n"
            << "Commands:\n";
  Designer::WriteHelp(std::cout);
}

std::vector<Step> ParseArguments(const std::vector<std::string> &args) {
  std::vector<Step> steps;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (arg == "-c" || arg == "-f") {
      if (i + 1 == args.size()) throw UsageError{"option " + arg + " needs an argument"};
      steps.push_back({arg == "-c" ? Step::Line : Step::File, {}, args[++i]});
    } else if (arg == "-") {
      steps.push_back({Step::Input, {}, ""});
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError{"unknown option " + arg + " (try --help)"};
    } else {
      // The rest of the arguments are the words of one command.
      std::vector<String> words(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      String problem;
      if (!Designer::IsCommand(words, problem)) {
        if (arg.find_first_of(" \t") != std::string::npos)
          throw UsageError{"unknown command \"" + arg +
                           "\": give a whole command line as one argument with -c"};
        // A usage line is said of the command named; other problems name it themselves.
        std::string message = problem.rfind("usage:", 0) == 0 ? arg + ": " : std::string();
        message += problem;
        throw UsageError{message};
      }
      steps.push_back({Step::Words, words, ""});
      break;
    }
  }
  if (steps.empty()) steps.push_back({Step::Input, {}, ""});
  return steps;
}

// Runs the lines of a stream; errors name the source and the line.
bool RunLines(Designer &designer, const std::string &program, std::istream &in,
              const std::string &source) {
  bool ok = true;
  std::string line;
  for (int number = 1; !designer.QuitRequested(); ++number) {
    const LineRead read = ReadLine(in, line);
    if (read == LineRead::End) break;
    const std::string where = source + ":" + std::to_string(number);
    if (read == LineRead::TooLong) {
      std::cout.flush();
      std::cerr << program << ": " << where << ": the line is longer than " << MaxLineLength
                << " bytes\n";
      ok = false;
      continue;
    }
    ok = designer.Execute(line, where) && ok;
  }
  return ok;
}

// At a terminal a failed command is seen at once, and does not count for the exit status.
void RunPrompt(Designer &designer, const std::string &program) {
  Prompt prompt(program + "> ");
  std::string line;
  while (!designer.QuitRequested()) {
    const LineRead read = prompt.Read(line);
    if (read == LineRead::End) break;
    if (read == LineRead::TooLong)
      std::cerr << program << ": the line is longer than " << MaxLineLength << " bytes\n";
    else
      designer.Execute(line);
  }
}

int Run(int argc, char **argv) {
  const std::string program =
      std::filesystem::path(argc > 0 ? argv[0] : "designer").stem().string();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!args.empty() && args[0] == "--version") {
    std::cout << program << " " DESIGNER_VERSION "\n";
    return 0;
  }
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    WriteUsage(program);
    return 0;
  }

  std::vector<Step> steps;
  try {
    steps = ParseArguments(args);
  } catch (const UsageError &error) {
    std::cerr << program << ": " << error.message << "\n";
    return 2;
  }

  bool ok = true;
  {
    Designer designer(program, std::cout, std::cerr);
    for (const Step &step : steps) {
      if (designer.QuitRequested()) break;
      switch (step.kind) {
      case Step::Words:
        ok = designer.Execute(step.words) && ok;
        break;
      case Step::Line:
        ok = designer.Execute(step.text) && ok;
        break;
      case Step::File: {
        errno = 0;
        std::ifstream file(step.text, std::ios::binary);
        std::error_code ignored;
        const int reason = std::filesystem::is_directory(step.text, ignored) ? EISDIR : errno;
        if (!file || reason == EISDIR) {
          std::cout.flush();
          std::cerr << program << ": Cannot read " << step.text << ": " << std::strerror(reason)
                    << "\n";
          ok = false;
          break;
        }
        ok = RunLines(designer, program, file, step.text) && ok;
        break;
      }
      case Step::Input:
        if (StandardInputIsTerminal())
          RunPrompt(designer, program);
        else
          ok = RunLines(designer, program, std::cin, "<stdin>") && ok;
        break;
      }
    }
  }
  return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  // What Run does not expect (no memory; on Windows, a program path that the code page cannot
  // convert) ends with a message and status 1 rather than an abort.
  try {
    return Run(argc, argv);
  } catch (const std::exception &e) {
    std::cerr << "designer: " << e.what() << "\n";
  }
  return 1;
}
