0"quoted
broken"