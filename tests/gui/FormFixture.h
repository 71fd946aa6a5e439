// A fresh TForm1 on the headless backend and the recording fake, with nothing recorded yet.
#pragma once

#include "FakeIcqApi.h"
#include "main.h"

#include <vcl/Headless.h>

#include <gtest/gtest.h>

#include <memory>

class FormFixture : public ::testing::Test {
protected:
  void SetUp() override {
    fake::Reset();
    headless::ClearMessageBoxes();
    form = std::make_unique<TForm1>(nullptr);
    fake::Api().Calls.clear();
  }

  void TearDown() override { form.reset(); }

  TComponent *Find(const String &name) const {
    for (int i = 0; i < form->ComponentCount(); ++i)
      if (form->Components(i)->Name == name) return form->Components(i);
    return nullptr;
  }

  std::vector<String> Lines(const TListBox &list) const {
    return {list.Items->begin(), list.Items->end()};
  }

  std::unique_ptr<TForm1> form;
};
