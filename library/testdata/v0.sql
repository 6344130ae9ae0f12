-- A new, empty library file.
PRAGMA user_version = 0;
