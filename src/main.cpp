#include "cmd/execute.hpp"

int main(int argc, char** argv) { return chanvet::cmd::Execute(argc, argv); }
