// The data folder's checks before the program serves anything: a folder or registry it could not
// work in is refused at start, and a registry made anew over project ledgers is said. Called once
// by the run on its own thread, before the registry is first opened.
#pragma once

namespace calvorine_lib {

// True when the program may start on its data folder. Else one line on standard error names the
// folder or file and what is wrong with it, and nothing was deleted or written. When the registry
// is missing or empty while project ledgers lie in the folder, a line says so and the projects page
// is given the same sentence; the ledgers are not touched. The folder is named for the full-disk
// sentence of every store error.
bool check_data_folder_at_start();

}  // namespace calvorine_lib
