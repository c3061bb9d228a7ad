/* The cheapest program there is, linked as C programs usually are
   (dynamically): what one run of the door is measured against. */
int main(void) { return 0; }
