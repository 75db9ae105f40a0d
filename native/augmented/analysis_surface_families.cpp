#include "augmented/analysis_surface_families.hpp"

#include <stdexcept>

namespace quillmoth {

void write_hpo_analysis_surfaces(const SqliteConnection&) {
  throw std::invalid_argument("HPO analysis surfaces are not available yet");
}

void write_replay_analysis_surfaces(const SqliteConnection&) {
  throw std::invalid_argument("replay analysis surfaces are not available yet");
}

void write_replay_body_analysis_surfaces(const SqliteConnection&) {
  throw std::invalid_argument("replay-body analysis surfaces are not available yet");
}

}  // namespace quillmoth
