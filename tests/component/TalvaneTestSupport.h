#pragma once

#include <FakeIcqApi.h>
#include <Talvane.h>

#include <gtest/gtest.h>

// Expects statement to throw exactly type with exactly message.
#define EXPECT_THROW_MSG(statement, type, message)                                                 \
  do {                                                                                             \
    try {                                                                                          \
      statement;                                                                                   \
      ADD_FAILURE() << "no exception from " #statement;                                            \
    } catch (const type &e) {                                                                      \
      EXPECT_EQ(e.Message, message);                                                               \
    }                                                                                              \
  } while (0)

// A fresh fake and one component on an owner form; the owner destroys the component.
class TalvaneFixture : public ::testing::Test {
protected:
  void SetUp() override {
    fake::Reset();
    Talvane = new TTalvane(&Owner);
    fake::Api().Calls.clear();
  }

  TComponent Owner{nullptr};
  TTalvane *Talvane = nullptr;
};

// Frees the objects that the component appended to a list the test owns.
template <typename T> struct OwnedList : TList {
  ~OwnedList() override {
    for (TObject *item : *this)
      delete static_cast<T *>(item);
  }
  T &At(int index) const { return *static_cast<T *>(Items(index)); }
};
