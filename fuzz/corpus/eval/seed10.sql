
c_int IN (1, ?, ?, 3)