// Symbol sprites of the icon font would be added here; none are needed yet.
