// Suggested questions and input prompts.
import { translate } from '@/core/i18n';

export const PLACEHOLDER_QUESTIONS = ['ai_placeholder_question_1', 'ai_placeholder_question_2', 'ai_placeholder_question_3'];

export const GENERAL_PROMPTS = [
  'summarize_one_s', 'key_idea', 'why_written', 'who_should_read', 'similar_books', 'writing_style', 'character_relations',
  'main_problem', 'historical_importance', 'different_from_others', 'title_meaning', 'key_concepts', 'why_classic',
  'intro_characters', 'what_to_learn', 'still_relevant', 'controversy',
].map((name) => `ai_prompt_${name}`);

export const DEEP_PROMPTS = [
  'notable_quotes', 'repeated_words', 'must_read', 'key_points', 'key_info', 'valuable_ideas', 'passage_key_point',
  'summarize_paragraph', 'chapter_about', 'summarize_page', 'core_ideas', 'review_highlights', 'reading_outline',
  'conclusion', 'review_prev_chapter', 'overall_structure', 'chapter_main_points',
].map((name) => `ai_prompt_${name}`);

/** Three distinct questions drawn at random; none when fewer than three exist, the placeholders when none at all. */
export function drawSuggestions(questions: readonly string[], random: () => number = Math.random): string[] {
  const pool = [...new Set(questions.length === 0 ? PLACEHOLDER_QUESTIONS.map((key) => translate(key)) : questions)];
  if (pool.length < 3) return [];
  for (let i = pool.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [pool[i], pool[j]] = [pool[j]!, pool[i]!];
  }
  return pool.slice(0, 3);
}

export function drawPrompt(deep: boolean, random: () => number = Math.random): string {
  const list = deep ? DEEP_PROMPTS : GENERAL_PROMPTS;
  return list[Math.floor(random() * list.length)]!;
}

/** The vote sent for a click: the chosen value, or 0 when it is the current one. */
export function nextVote(current: number | undefined, chosen: 1 | -1): number {
  return current === chosen ? 0 : chosen;
}
