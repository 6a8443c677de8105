// One message of each severity and a printed line, for the terminal
// output options of kvohost.
Application.LogMessage("an information", 8);
Application.LogMessage("a warning", 4);
Application.LogMessage("an error", 2);
print("printed by the script");
