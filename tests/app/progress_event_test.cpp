// The "progress" event's payload, byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "launcher/wire.hpp"

using tvcore::Phase;
using tvcore::ProgressEvent;

// Byte-for-byte payloads: the key order is fixed, and optional members appear only when set.
TEST(ProgressEventJson, KeysValuesAndOptionalMembers) {
  // Only the phase is set here, so the other members keep their defaults: zeros in the five
  // counters, with remaining, bundle and fraction absent.
  auto event = [](Phase phase) {
    ProgressEvent e;
    e.phase = phase;
    return e;
  };
  ProgressEvent example = event(Phase::Downloading);
  example.loaded = 1048576;
  example.total = 4194304;
  example.files_done = 1;
  example.files_total = 3;
  example.speed = 524288;
  // With remaining set, "remaining":true follows speed. The default-built cases below show the key
  // is left out otherwise.
  example.remaining = true;

  ProgressEvent half = event(Phase::Extracting);
  half.bundle = true;
  // bundle and fraction are written after speed and only when set, as the default-built cases
  // show.
  half.fraction = 0.5;
  ProgressEvent nan = event(Phase::Downloading);
  // NaN and infinity have no JSON number form, so both are written as null.
  nan.fraction = std::numeric_limits<double>::quiet_NaN();
  ProgressEvent inf = event(Phase::Downloading);
  inf.fraction = std::numeric_limits<double>::infinity();
  ProgressEvent third = event(Phase::Downloading);
  third.fraction = 1.0 / 3.0;
  ProgressEvent max = event(Phase::Done);
  // The largest uint64 comes out in full, 18446744073709551615, not rounded through a double.
  max.loaded = std::numeric_limits<std::uint64_t>::max();

  struct Case {
    ProgressEvent event;
    const char* json;
  };
  const Case cases[] = {
      {example,
       R"({"phase":"downloading","loaded":1048576,"total":4194304,"filesDone":1,"filesTotal":3,"speed":524288,"remaining":true})"},
      {event(Phase::Checking), R"({"phase":"checking","loaded":0,"total":0,"filesDone":0,"filesTotal":0,"speed":0})"},
      {event(Phase::Error), R"({"phase":"error","loaded":0,"total":0,"filesDone":0,"filesTotal":0,"speed":0})"},
      {half,
       R"({"phase":"extracting","loaded":0,"total":0,"filesDone":0,"filesTotal":0,"speed":0,"bundle":true,"fraction":0.5})"},
      {nan, R"({"phase":"downloading","loaded":0,"total":0,"filesDone":0,"filesTotal":0,"speed":0,"fraction":null})"},
      {inf, R"({"phase":"downloading","loaded":0,"total":0,"filesDone":0,"filesTotal":0,"speed":0,"fraction":null})"},
      {third,
       R"({"phase":"downloading","loaded":0,"total":0,"filesDone":0,"filesTotal":0,"speed":0,"fraction":0.3333333333333333})"},
      {max, R"({"phase":"done","loaded":18446744073709551615,"total":0,"filesDone":0,"filesTotal":0,"speed":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher::serialize(c.event), c.json);

  // Listed in the enum's order, so the cast of 0 through 7 maps each value to its wire name.
  const char* names[] = {"checking", "validating", "downloading", "extracting",
                         "applying", "cleaning",   "done",        "error"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(tvcore::phase_name(static_cast<Phase>(i)), names[i]);
}

// The fraction's number is the shortest text that reads back as the same double, exponent
// without padding.
TEST(ProgressEventJson, FractionNumberForms) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},
      {1e-5, "1e-5"},
      {1e21, "1e21"},
      {1.0, "1"},
      {0.0, "0"},
      {2.5e-10, "2.5e-10"},
      {0.000123, "0.000123"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {-0.25, "-0.25"},
  };
  const std::string prefix =
      R"({"phase":"downloading","loaded":0,"total":0,"filesDone":0,"filesTotal":0,"speed":0,"fraction":)";
  // Each text must be exactly what serialize writes, and strtod must read it back to the same
  // double. For example, 1.0 becomes "1" and 1e-5 becomes "1e-5", not "1e-05".
  for (const auto& c : cases) {
    ProgressEvent e;
    e.phase = Phase::Downloading;
    e.fraction = c.value;
    EXPECT_EQ(launcher::serialize(e), prefix + c.text + "}") << c.text;
    EXPECT_EQ(std::strtod(c.text, nullptr), c.value) << c.text;
  }
}
