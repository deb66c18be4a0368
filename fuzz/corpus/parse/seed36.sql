0a
bc