// How Wendrok talks to the user: message boxes with a caption, a text and an
// icon, and one question with the answers Yes, No and Cancel.
#pragma once

#include <iosfwd>
#include <string>

namespace wendrok {

enum class Icon { Error, Warning, Information, Question };
enum class Answer { Yes, No, Cancel };

class Ui {
 public:
  virtual ~Ui() = default;
  virtual void show(const std::string& caption, const std::string& text, Icon icon) = 0;
  virtual Answer ask(const std::string& caption, const std::string& text) = 0;
};

// Messages as "Caption: text" lines on `messages`; a question is answered by a
// line of `answers`: y, n or c in either case; end of input is Cancel and any
// other line asks again.
class TextUi : public Ui {
 public:
  TextUi(std::istream& answers, std::ostream& messages) : answers_(answers), messages_(messages) {}
  void show(const std::string& caption, const std::string& text, Icon icon) override;
  Answer ask(const std::string& caption, const std::string& text) override;

 private:
  std::istream& answers_;
  std::ostream& messages_;
};

// Modal message boxes; needs a QApplication.
class QtUi : public Ui {
 public:
  void show(const std::string& caption, const std::string& text, Icon icon) override;
  Answer ask(const std::string& caption, const std::string& text) override;
};

}  // namespace wendrok
