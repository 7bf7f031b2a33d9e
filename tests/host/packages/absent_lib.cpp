// A library the loader's folder never holds.
int KxAbsentLibraryAnswer() { return 42; }
